// The source of crt_test_precompiled, the target that compiles the test
// programs' shared precompiled header (tests/CMakeLists.txt); nothing links it.
