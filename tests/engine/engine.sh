#!/bin/sh
# The Linux machine's engine for one test: run by the test harness as the first process of fresh
# PID, network and mount namespaces (under docker-init), so that everything it starts - registry,
# dockerd, containerd, containers - and every network rule and mount it makes end with it.
#   engine.sh STATE SOCKET
set -eu
state=$1
socket=$2
ip link set lo up
# The maker's registry host resolves to the local registry here, and nowhere else: the engine sees
# its own hosts file, and has no network beyond this namespace's loopback anyway.
mount --bind "$state/hosts" /etc/hosts
docker-registry serve "$state/registry.yml" >"$state/registry.log" 2>&1 &
registry=$!
mkdir -p "$(dirname "$socket")"
dockerd --data-root "$state/data" --exec-root "$state/exec" --pidfile "$state/dockerd.pid" \
    --host "unix://$socket" --iptables=false --ip6tables=false --ip-masq=false --ip-forward=false \
    --bridge=none --userland-proxy=false --insecure-registry ghcr.io \
    --registry-mirror http://127.0.0.1 --shutdown-timeout 5 --log-level warn \
    >>"$state/dockerd.log" 2>&1 &
dockerd=$!
trap 'kill -TERM "$dockerd" "$registry" 2>/dev/null || true' TERM INT
status=0
wait "$dockerd" || status=$?
# A signal ends the first wait early; the second waits for the engine's own shutdown.
wait "$dockerd" 2>/dev/null || true
kill -TERM "$registry" 2>/dev/null || true
wait "$registry" 2>/dev/null || true
exit "$status"
