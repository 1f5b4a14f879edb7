#include "tamo/update/ReleaseArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

namespace fsys = std::filesystem;

namespace tamo::update {

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

bool isSafeName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    for (std::size_t from = 0;;) {
        const std::size_t slash = name.find('/', from);
        const std::string_view piece = name.substr(from, slash == std::string_view::npos ? slash : slash - from);
        if (piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        from = slash + 1;
    }
}

bool copyData(archive* in, archive* out) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(in, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return true;
        if (status != ARCHIVE_OK) return false;
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return false;
    }
}

}  // namespace

bool ReleaseArchive::extract(const fsys::path& zip, const fsys::path& folder) {
    std::error_code error;
    // A canonical prefix: the symbolic-link guard checks every component of
    // the names it is given, the folder's own ancestors included.
    const fsys::path base = fsys::canonical(folder, error);
    if (error) return false;

    Reader in(archive_read_new(), archive_read_free);
    Writer out(archive_write_disk_new(), archive_write_free);
    if (!in || !out) return false;
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(in.get(), zip.c_str(), 64 * 1024) != ARCHIVE_OK) return false;

    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return false;
        const char* name = archive_entry_pathname(entry);
        const mode_t type = archive_entry_filetype(entry);
        if (!name || !isSafeName(name) || archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
            (type != AE_IFREG && type != AE_IFDIR))
            return false;
        archive_entry_set_pathname(entry, (base / name).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return false;
        if (type == AE_IFREG && !copyData(in.get(), out.get())) return false;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return false;
        any = true;
    }
    return any && archive_write_close(out.get()) == ARCHIVE_OK;
}

}  // namespace tamo::update
