/*
 * Decides from the confinement in the request's node snapshot whether a path service may go on.
 * The two checks that return bool finish the request themselves when they refuse, so a caller that
 * gets false must simply return. report_if_escape only reports and leaves finishing to its caller.
 */
#include "rpcserv/path_policy.h"

#include "platform/errors.h"
#include "platform/path_gate.h"

namespace rpcserv {

const Confinement* node_confinement(const Request& request) { return request.node().confinement.get(); }

const platform::Root* node_root(const Request& request) {
  const Confinement* confinement = node_confinement(request);
  return confinement != nullptr ? confinement->root() : nullptr;
}

bool files_allow(Request& request, const char* service, PathUse use, std::int32_t failure_result) {
  const Confinement* confinement = node_confinement(request);
  if (confinement == nullptr) return true;
  const FileAccess files = confinement->policy().files;
  // Write use under read_only falls through to the refusal, as does either use under none.
  if (files == FileAccess::read_write || (files == FileAccess::read_only && use == PathUse::read)) return true;
  confinement->report_refusal(service, files == FileAccess::none ? "no file access" : "files are read-only");
  request.finish(failure_result, platform::host_errno::kEACCES);
  return false;
}

// Unlike files_allow, this refuses without a report, since there may be no confinement to report
// to.
bool host_path_allowed(Request& request, const char* path, std::int32_t failure_result) {
  const platform::Root* root = node_root(request);
  const bool refused = root != nullptr ? platform::path_gate_refuses(platform::beneath_host_path(*root, path).c_str())
                                       : platform::path_gate_refuses(path);
  if (!refused) return true;
  request.finish(failure_result, platform::host_errno::kEACCES);
  return false;
}

void report_if_escape(const Request& request, const char* service) {
  const Confinement* confinement = node_confinement(request);
  // Concerns the latest confined call, so ask before making another.
  if (confinement != nullptr && platform::beneath_last_was_escape()) {
    confinement->report_refusal(service, "the path leads outside the root");
  }
}

}  // namespace rpcserv
