# The project's three commands. `make test` is what CI runs.
BUILD ?= build
RELEASE_BUILD ?= build-release
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc)

.PHONY: test bench run bootstrap clean

bootstrap:
	bash scripts/bootstrap

test: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BUILD_TESTS=ON -DVESK_TEST_BUILD=ON
	cmake --build $(BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Optimised, without sanitizers; the app's idle benchmark runs on the tests' stand-in Mac, so the
# test support is configured too (only the benchmarks and what they need are built).
bench: bootstrap
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON -DVESK_TEST_BUILD=ON -DVESK_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benches
	@for b in $(BENCH_BUILD)/bench/*Bench; do echo "== $$b"; $$b || exit 1; done

# With a display: the app, built in release mode. Without one: the daemon's watch loop in the
# foreground on this account's home, until Ctrl-C. It refuses root, so as root this shows what
# `vesk-hostd status` sees instead.
run: bootstrap
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		cmake --build $(RELEASE_BUILD) -j $(JOBS) --target vesk-for-mac || exit 1; \
		exec $(RELEASE_BUILD)/app/vesk-for-mac; \
	fi; \
	echo "The app needs a display (DISPLAY or WAYLAND_DISPLAY); running the daemon's watch loop instead."; \
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target vesk-hostd || exit 1; \
	if [ "$$(id -u)" -eq 0 ]; then \
		echo "vesk-hostd watch will not run as root (the boot daemon runs as the person)."; \
		echo "What vesk-hostd status sees from root's home instead:"; \
		$(RELEASE_BUILD)/vesk-hostd status; \
	else \
		exec $(RELEASE_BUILD)/vesk-hostd watch; \
	fi

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(BENCH_BUILD)
