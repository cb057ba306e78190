// The file-system and environment services: the path services (remove, rename,
// mkdir, rmdir, access), the copy-out services (mktemp, getenv, the temporary
// name), putenv and the clock. Every path, template, name and destination is
// checked against the node's window before it is used; an address that is 0 or
// leaves it makes no host call and reports the bad-address error.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <optional>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/fs_ops.h"
#include "platform/host_settings.h"
#include "platform/printable_text.h"
#include "rpcserv/diagnostics.h"
#include "rpcserv/environment_quota.h"
#include "rpcserv/node_quotas.h"
#include "rpcserv/path_policy.h"
#include "rpcserv/request.h"
#include "rpcserv/services.h"

namespace rpcserv {
namespace {

using platform::host_errno::kEACCES;
using platform::host_errno::kEINVAL;
using platform::host_errno::kENOMEM;

// The failure value of the copy-out services.
constexpr std::int32_t kNoString = 0;

// A path operation, plain and beneath a root.
struct PathOperation {
  const char* service;
  PathUse use;
  int (*plain)(const char* path);
  int (*confined)(const platform::Root& root, const char* path);
};

constexpr PathOperation kRemove{"remove", PathUse::write, platform::remove_file, platform::beneath_remove_file};
constexpr PathOperation kMkdir{"mkdir", PathUse::write, platform::make_directory,
                               platform::beneath_make_directory};
constexpr PathOperation kRmdir{"rmdir", PathUse::write, platform::remove_directory,
                               platform::beneath_remove_directory};

// The service of a path operation: `result` is its 0 or -1.
void serve_path(Request& request, const PathOperation& operation) {
  const DspString path = request.string(BlockWord::arg1);
  if (!path) return request.refuse(path);
  if (!files_allow(request, operation.service, operation.use)) return;
  if (!host_path_allowed(request, path.c_str())) return;
  const platform::Root* root = node_root(request);
  if (root == nullptr) return request.finish(operation.plain(path.c_str()));
  const int result = operation.confined(*root, path.c_str());
  const std::int32_t error = request.source_error();
  if (result != 0) report_if_escape(request, operation.service);
  request.finish(result, error);
}

// The confined result's error, with its refusal reported when it was an escape.
void finish_confined(Request& request, const char* service, std::int32_t result) {
  const std::int32_t error = request.source_error();
  if (result < 0) report_if_escape(request, service);
  request.finish(result, error);
}

// strncpy into the destination: at most `size` bytes; when `text` is shorter
// the rest is zero, when it has `size` characters or more there is no
// terminator. memmove: the text may lie in the destination itself (a name
// built in the buffer that also receives it).
void bounded_copy(std::uint8_t* destination, std::uint32_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  const std::size_t copied = length < size ? length : size;
  std::memmove(destination, text, copied);
  std::memset(destination + copied, 0, size - copied);
}

enum class CopyOut { copied, bad_destination };

// The bounded copy into the destination at `result`, `arg1` bytes long. The
// destination is checked only now, once there is something to copy.
CopyOut copy_out(const Request& request, const char* text) {
  const std::uint32_t size = request.arg(1);
  if (size == 0) return CopyOut::copied;  // nothing to write
  std::uint8_t* destination = request.buffer(BlockWord::result, size);
  if (destination == nullptr) return CopyOut::bad_destination;
  bounded_copy(destination, size, text);
  return CopyOut::copied;
}

// The copy-out services' completion. No string: `result` 0. Copied: `result`
// keeps the destination's address. The error word in both outcomes.
void finish_copy_out(Request& request, std::optional<CopyOut> outcome, std::int32_t host_error) {
  if (!outcome) return request.finish(kNoString, host_error);
  if (*outcome == CopyOut::bad_destination) return request.fault(kNoString);
  request.set_error(host_error);
}

// The node's own environment; null when it shares the host process's.
PrivateEnvironment* node_environment(const Request& request) {
  const Confinement* confinement = node_confinement(request);
  return confinement != nullptr ? confinement->environment() : nullptr;
}

struct EnvCopy {
  const Request* request;
  std::optional<CopyOut> outcome;
};

// The library's settings and what steers the programs it starts are the host's:
// a DSP program's change of them is refused, and reported.
void refuse_host_setting(Request& request, const char* entry) {
  const char* equals = std::strchr(entry, '=');
  const std::size_t length = equals != nullptr ? static_cast<std::size_t>(equals - entry) : std::strlen(entry);
  diagnostic("HC_PUTENV(node=%d): %s is a host setting; not changed\n", request.node_number(),
             platform::PrintableText(entry, length).c_str());
  request.finish(-1, kEACCES);
}

}  // namespace

void serve_remove(Request& request) { serve_path(request, kRemove); }
void serve_mkdir(Request& request) { serve_path(request, kMkdir); }
void serve_rmdir(Request& request) { serve_path(request, kRmdir); }

void serve_rename(Request& request) {
  const DspString old_path = request.string(BlockWord::arg1);
  if (!old_path) return request.refuse(old_path);
  const DspString new_path = request.string(BlockWord::arg2);
  if (!new_path) return request.refuse(new_path);
  if (!files_allow(request, "rename", PathUse::write)) return;
  if (!host_path_allowed(request, old_path.c_str()) || !host_path_allowed(request, new_path.c_str())) return;
  const platform::Root* root = node_root(request);
  if (root == nullptr) return request.finish(platform::rename_path(old_path.c_str(), new_path.c_str()));
  finish_confined(request, "rename", platform::beneath_rename_path(*root, old_path.c_str(), new_path.c_str()));
}

void serve_access(Request& request) {
  const DspString path = request.string(BlockWord::arg1);
  if (!path) return request.refuse(path);
  if (!files_allow(request, "access", PathUse::read)) return;
  if (!host_path_allowed(request, path.c_str())) return;
  const platform::Root* root = node_root(request);
  if (root == nullptr) return request.finish(platform::check_access(path.c_str(), request.signed_arg(2)));
  finish_confined(request, "access", platform::beneath_check_access(*root, path.c_str(), request.signed_arg(2)));
}

void serve_mktemp(Request& request) {
  // Filled in on the host's copy, then written back: the DSP program sees its
  // template filled.
  DspString template_text = request.string(BlockWord::arg2);
  if (!template_text) return request.refuse(template_text, kNoString);
  if (!files_allow(request, "mktemp", PathUse::read, kNoString)) return;
  const platform::Root* root = node_root(request);
  const bool made = root != nullptr ? platform::beneath_make_temp_name(*root, template_text.data())
                                    : platform::make_temp_name(template_text.data());
  const std::int32_t error = request.source_error();
  if (!made && root != nullptr) report_if_escape(request, "mktemp");
  if (made && !template_text.store(request.window())) return request.fault(kNoString);
  std::optional<CopyOut> outcome;
  if (made) outcome = copy_out(request, template_text.c_str());
  finish_copy_out(request, outcome, error);
}

void serve_getenv(Request& request) {
  const DspString name = request.string(BlockWord::arg2, kNameLimit);
  if (!name) return request.refuse(name, kNoString);
  if (PrivateEnvironment* own = node_environment(request)) {
    std::optional<std::string> value = own->get(name.c_str());
    std::optional<CopyOut> outcome;
    if (value) outcome = copy_out(request, value->c_str());
    return finish_copy_out(request, outcome, 0);
  }
  // The value is only valid under the environment's lock: copy it out there.
  EnvCopy copy{&request, std::nullopt};
  platform::env_visit(
      name.c_str(),
      [](const char* value, void* context) {
        auto* into = static_cast<EnvCopy*>(context);
        into->outcome = copy_out(*into->request, value);
      },
      &copy);
  finish_copy_out(request, copy.outcome, request.source_error());
}

void serve_tempname(Request& request) {
  // arg2 0: the host's own buffer. Otherwise the name is written there too, so
  // the longest name must fit inside the window. The name is made in host
  // memory and only copied into the DSP's buffer.
  std::uint8_t* buffer = nullptr;
  if (request.has_address(BlockWord::arg2)) {
    buffer = request.buffer(BlockWord::arg2, platform::kTempNameSize);
    if (buffer == nullptr) return request.fault(kNoString);
  }
  if (!files_allow(request, "tempname", PathUse::read, kNoString)) return;
  const platform::Root* root = node_root(request);
  char name[platform::kTempNameSize] = {};
  const bool made = (root != nullptr ? platform::beneath_temp_name(*root, name) : platform::temp_name(name)) != nullptr;
  const std::int32_t error = request.source_error();
  std::optional<CopyOut> outcome;
  if (made) {
    if (buffer != nullptr) bounded_copy(buffer, platform::kTempNameSize, name);
    outcome = copy_out(request, name);
  }
  finish_copy_out(request, outcome, error);
}

void serve_putenv(Request& request) {
  // No string at all is an invalid argument, not a bad address: the C
  // library's putenv would be handed null.
  if (!request.has_address(BlockWord::arg1)) return request.finish(-1, kEINVAL);
  // The host copy: the environment never refers to DSP memory. An entry over
  // its limit is memory the host will not give.
  DspString entry = request.string(BlockWord::arg1, kEnvironmentEntryLimit);
  if (entry.status() == DspString::Status::too_long) return request.finish(-1, kENOMEM);
  if (!entry) return request.refuse(entry);
  if (PrivateEnvironment* own = node_environment(request)) {
    // The node's own copy, within the same quota as the host's would be.
    switch (own->put(entry.c_str(), node_quotas().environment_bytes)) {
      case PrivateEnvironment::Put::done:
        return request.finish(0, 0);
      case PrivateEnvironment::Put::invalid:
        return request.finish(-1, kEINVAL);
      case PrivateEnvironment::Put::over_quota:
        return request.finish(-1, kENOMEM);
    }
  }
  // Only the host's environment holds the host's settings.
  if (platform::is_host_setting_name(entry.c_str())) return refuse_host_setting(request, entry.c_str());
  // Charged to the node's environment quota.
  std::int32_t error = 0;
  const std::int32_t result = put_environment_entry(request.node_number(), entry.data(), &error);
  // A successful set reports errno as it stands, as the host's own putenv would.
  request.finish(result, result == 0 ? request.source_error() : error);
}

void serve_time(Request& request) {
  // arg1 0: no word, the time in `result` only.
  std::optional<DspSpan> word;
  if (request.has_address(BlockWord::arg1)) {
    word = request.record(BlockWord::arg1, 4);
    if (!word) return request.fault();
  }
  const std::int32_t now = platform::current_time();
  const std::int32_t error = request.source_error();
  request.set_result(now);
  if (word) word->write32(0, static_cast<std::uint32_t>(now));
  request.set_error(error);
}

}  // namespace rpcserv
