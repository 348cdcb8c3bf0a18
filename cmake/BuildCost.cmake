# What keeps the build cheap: the faster linker where it is installed, and unity batches.

# lld links the large sanitized programs in a fraction of the default linker's time; without it
# the compiler's default linker links as before.
option(VESK_USE_LLD "Link with lld when it is installed" ON)
if(VESK_USE_LLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld VESK_HAVE_LLD)
    if(VESK_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

# Unity batches: a target's sources compile a batch at a time, so the headers they share (the
# standard library, GoogleTest, Qt, the core's own) are read once a batch instead of once a file.
# Every file still includes what it uses; VESK_UNITY_BUILD=OFF compiles file by file, which is how
# a missing include shows. A file that cannot share a batch carries SKIP_UNITY_BUILD_INCLUSION
# with the reason beside it.
option(VESK_UNITY_BUILD "Compile the tests and most libraries in batches of sources" ON)
set(VESK_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch")

#   vesk_unity_build(TARGET...)
function(vesk_unity_build)
    if(VESK_UNITY_BUILD)
        set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                              UNITY_BUILD_BATCH_SIZE ${VESK_UNITY_BATCH_SIZE})
    endif()
endfunction()
