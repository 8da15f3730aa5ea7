# The release build's configuration, shared by run.sh and test.sh: both build into build/ with
# these settings, so neither rebuilds what the other built (one differing flag would make ninja
# rebuild every target). Sourced, not run.
release_build_dir=build
release_cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFARCALL_WERROR=ON)  # with -G Ninja
