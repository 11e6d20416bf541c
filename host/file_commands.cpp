#include "base/memory_file.hpp"
#include "base/open_path.hpp"
#include "base/os_error.hpp"
#include "base/regular_file.hpp"
#include "host/command_args.hpp"
#include "host/commands.hpp"
#include "host/file_io.hpp"
#include "host/path_header.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenbrook::host {
namespace {

// The page's side reads the file that the host opened (read-only, after every
// check) straight into the page's value.
void answer_file(HostCommandCall&& call, shell::wire::BytesForm form) {
    auto path = required_string(call, "path");
    if (!path) return call.fail_message(path.error());
    auto file = open_regular_file(*path);
    if (!file) return call.fail_message(file.error());
    call.answer_bytes(std::move(file->fd), form);
}

// Lets go of the cached pages of the file that a save is about to replace:
// its old bytes are read no more, and the new bytes then go into pages that
// were just freed, which on this kind of machine costs a fraction of pages
// that sat free for a while. Only clean pages go; the file is not changed.
void drop_cached_pages(const std::string& path) {
    UniqueFd fd = open_path(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC);
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    fd = open_path(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
}

// A body that the page's side still holds is written by it straight into the
// save's file; the host makes that file the destination once the page's side
// is done. The descriptor it gets is of that one file only. The page's side
// writes each piece at its place (pwrite), which a destination that cannot
// seek (a named pipe, a terminal) refuses: such a destination gets the bytes
// in order from the host, which takes them from the page's side through a
// memory file.
void save_held_body(HostCommandCall&& call, std::unique_ptr<shell::HeldBody> body, const std::string& path) {
    auto target = begin_save(path);
    if (!target) return call.fail_message(target.error());
    const std::uint64_t size = body->size();
    if (auto reserved = target->reserve(size); !reserved) return call.fail_message(reserved.error());
    UniqueFd staging;
    if (::lseek(target->fd(), 0, SEEK_CUR) < 0 && errno == ESPIPE) {
        auto made = make_memory_file("lumenbrook-save");
        // The page gets the system's error alone, as for every other step of
        // a save, without the step's name.
        if (!made) return call.fail_message(made.error().substr(made.error().find(": ") + 2));
        staging = std::move(*made);
    }
    UniqueFd file(::fcntl(staging ? staging.get() : target->fd(), F_DUPFD_CLOEXEC, 0));
    if (!file) return call.fail_message(os_error_text(errno));
    auto owned = std::make_shared<SaveTarget>(std::move(*target));
    body->write_into(std::move(file), [call = std::move(call), owned, size, staging = std::move(staging)](
                                          std::expected<void, std::string> written) mutable {
        if (written && staging) written = copy_in_order(staging.get(), owned->fd(), size);
        if (!written) {
            owned->abandon(written.error());
            return call.fail_message(written.error());
        }
        if (auto committed = owned->commit(size); !committed) return call.fail_message(committed.error());
        call.answer_null();
    });
}

}  // namespace

void read_file_raw(HostCommandCall&& call) { answer_file(std::move(call), shell::wire::BytesForm::Buffer); }

void read_file_bytes(HostCommandCall&& call) { answer_file(std::move(call), shell::wire::BytesForm::NumberArray); }

void read_file_base64(HostCommandCall&& call) { answer_file(std::move(call), shell::wire::BytesForm::Base64); }

void save_file(HostCommandCall&& call) {
    auto header = call.header("x-lumenbrook-path");
    if (!header) return call.fail_message("missing X-LumenBrook-Path header");
    if (!is_header_text(*header)) return call.fail_message("failed to convert header to a str");
    auto path = decode_path_header(*header);
    if (!path) return call.fail_message(path.error());
    if (!call.json_body()) drop_cached_pages(*path);
    if (auto held = call.take_held_body()) return save_held_body(std::move(call), std::move(held), *path);
    const ByteBuffer* body = call.binary_body();
    if (body == nullptr) return call.fail_message("save_file expects a binary invoke body (Uint8Array), not a JSON payload");
    auto written = save_file_contents(*path, body->bytes());
    if (!written) return call.fail_message(written.error());
    call.answer_null();
}

void get_app_version(HostCommandCall&& call) { call.answer_value(std::string(call.app->config().version)); }

void lumenbrook_exit_app(HostCommandCall&& call) {
    call.app->request_exit(0);
    call.answer_null();
}

}  // namespace lumenbrook::host
