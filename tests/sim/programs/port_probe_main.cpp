// The probe as a child process: its exec arguments are its words.
#include "port_probe.h"

int main(int argc, char** argv) {
  QvsimPortConfig config;
  if (qvsim_port_config_from_environment(&config) != QVSIM_OK) return 126;
  QvsimPort* port = nullptr;
  if (qvsim_port_open(&config, &port) != QVSIM_OK) return 126;
  std::vector<std::string> words(argv + 1, argv + argc);
  int code = probe::run(port, words);
  qvsim_port_close(port);
  return code;
}
