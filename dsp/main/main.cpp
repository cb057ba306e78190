// main for a DSP program built as a child-process executable: the board comes
// from QVSIM_PORT. With several programs linked in, the first argument names one.
#include <cstdio>
#include <cstring>

#include "dsp/qvdsp.h"

namespace {

const QvdspProgram* choose_program(int argc, char** argv) {
  const QvdspProgram* programs = qvdsp_programs();
  if (programs != nullptr && programs->next == nullptr) return programs;
  return argc > 1 ? qvdsp_find_program(argv[1]) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const QvdspProgram* program = choose_program(argc, argv);
  if (program == nullptr) {
    std::fprintf(stderr, "%s: name the DSP program to run:", argc > 0 ? argv[0] : "qvdsp");
    for (const QvdspProgram* p = qvdsp_programs(); p != nullptr; p = p->next) std::fprintf(stderr, " %s", p->name);
    std::fprintf(stderr, "\n");
    return QVDSP_EXIT_NO_BOARD;
  }
  QvsimPortConfig port;
  if (qvsim_port_config_from_environment(&port) != QVSIM_OK) {
    std::fprintf(stderr, "%s: no simulated board (%s is missing or malformed); start it through qvsim\n",
                 argc > 0 ? argv[0] : "qvdsp", QVSIM_PORT_ENV);
    return QVDSP_EXIT_NO_BOARD;
  }
  return qvdsp_run(program, &port);
}
