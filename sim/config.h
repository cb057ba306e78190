// Board configuration: defaults, the QVSIM_* environment variables, validation.
#ifndef SIM_CONFIG_H
#define SIM_CONFIG_H

#include <string>

#include "sim/qvsim.h"

namespace qvsim {

void default_config(QvsimConfig* config);
// Defaults as changed by the environment; false (and `why`) for a malformed value.
bool config_from_environment(QvsimConfig* config, std::string* why);
bool valid_config(const QvsimConfig& config, std::string* why);

}  // namespace qvsim

#endif
