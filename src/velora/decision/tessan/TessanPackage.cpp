/*
 * Decides whether a package can be used in place and, if it holds links, builds a link-free copy.
 * prepare resolves the package path, walks the tree with firstLink and calls copyResolvingLinks
 * when a link turns up. A finished copy stays on disk until cleanup is called, as the struct has
 * no destructor that removes it.
 */
#include "velora/decision/tessan/TessanPackage.h"

#include "platform/text/UUID.h"
#include "velora/decision/tessan/TessanTypes.h"

#include <system_error>

namespace velora {

namespace fs = std::filesystem;

namespace {

TessanError cycle() { return TessanError::invalidModel("Package contains a symbolic-link cycle"); }

// The path without trailing separators ("/a/b.mlpackage/" is "/a/b.mlpackage").
fs::path withoutTrailingSeparators(const fs::path& path) {
    // With a trailing separator, filename() in prepare would be empty and the copy would lose its
    // name. A lone "/" is kept.
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Whether `inner` is `outer` or lies inside it (both resolved).
bool isWithin(const fs::path& inner, const fs::path& outer) {
    // Compares whole components, so /a/bc is not inside /a/b although the text begins the same.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// The first symbolic link below `root`, refusing links back to `root` or to a
// folder around it; none when the tree cannot be walked at all.
std::optional<fs::path> firstLink(const fs::path& root) {
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
    if (error) return std::nullopt;
    std::optional<fs::path> found;
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) throw fs::filesystem_error("Cannot walk the package", root, error);
        // The iterator does not enter linked folders, so a loop lying wholly within link targets
        // is left to copyResolvingLinks.
        if (!walk->is_symlink()) continue;
        std::error_code resolveError;
        const fs::path target = fs::canonical(walk->path(), resolveError);
        // For root /m/T.mlpackage, a link to /m is refused here, while one to /m/other passes.
        if (!resolveError && fs::is_directory(target, resolveError) && isWithin(root, target)) throw cycle();
        // The walk goes on after the first link so that later ones are checked too. A dangling
        // link also counts, and makes the copy throw.
        if (!found) found = walk->path();
    }
    return found;
}

}  // namespace

TessanPackage TessanPackage::prepare(const fs::path& package) {
    const fs::path given = withoutTrailingSeparators(package);
    std::error_code error;
    fs::path root = fs::weakly_canonical(given, error);
    if (error) root = given;
    if (!firstLink(root)) return {root, std::nullopt};

    const fs::path temporary = fs::temp_directory_path() / platform::text::UUID::random().uuidString();
    fs::create_directories(temporary);
    try {
        copyResolvingLinks(root, temporary / given.filename(), {});
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        throw;
    }
    return {temporary / given.filename(), temporary};
}

void TessanPackage::cleanup() const noexcept {
    if (!temporaryDirectory) return;
    std::error_code ignored;
    fs::remove_all(*temporaryDirectory, ignored);
}

void TessanPackage::copyResolvingLinks(const fs::path& from, const fs::path& to, const std::set<std::string>& ancestors) {
    const fs::path source = fs::canonical(from);
    if (!fs::is_directory(source)) {
        fs::copy_file(source, to);
        return;
    }
    if (ancestors.count(source.string())) throw cycle();
    fs::create_directory(to);
    // Each branch has its own set, so two sibling links to one folder are both copied; only a
    // folder nested in itself is a cycle.
    std::set<std::string> inside = ancestors;
    inside.insert(source.string());
    for (const auto& entry : fs::directory_iterator(source)) {
        copyResolvingLinks(entry.path(), to / entry.path().filename(), inside);
    }
}

}  // namespace velora
