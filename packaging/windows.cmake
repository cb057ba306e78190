# What cmake --install puts where for the Windows build: the DLLs and qvrun.exe
# in bin/ (where Windows finds a program's DLLs), their import libraries in
# lib/, the library's header and the simulator's control API, the licence and
# the documents. The CMake package and pkg-config files are Linux's alone.
install(TARGETS cruntime qvman qvrun
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/cruntime.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/sim/qvsim.h ${PROJECT_SOURCE_DIR}/sim/qvsim_port.h
              ${PROJECT_SOURCE_DIR}/sim/qvsim_status.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qvcrt/sim)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
