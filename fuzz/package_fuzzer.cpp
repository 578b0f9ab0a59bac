// Packages as install-package reads them before dpkg sees them: a control
// file, the member lists of the control and data archives as tar lists
// them, and the links already in the device's root, all from one input.
// The check must answer in one short line; and what it takes must hold,
// checked again here without its code: nothing named out of the root, no
// link out of it or through one, no script, none of the device's packages
// taken over, the device's architecture, the limits.
//
// The input is four parts split at NUL bytes: the control file, the
// control archive's listing, the data archive's listing and the root's
// links (one path a line). A listing that tar would not write is read as
// one member a line instead, "KIND PATH[\tTARGET]" with KIND one of f d l h
// o s (file, folder, symlink, hard link, other, set-ID file), so the
// fuzzer reaches the check with members of any name.
#include "FuzzSupport.h"

#include "PackageCheck.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using simdev::PackageMember;
using Kind = PackageMember::Kind;

// Calls `each` with every part of `text` between separators.
template <typename Each> void forEachPart(std::string_view text, char separator, Each each)
{
    for (size_t start = 0; start <= text.size();) {
        size_t end = std::min(text.find(separator, start), text.size());
        each(text.substr(start, end - start));
        start = end + 1;
    }
}

// Paths held to be looked up, open addressed in one table that keeps its
// room from input to input; a key is a view that outlives its use.
class PathSet {
public:
    void clear(size_t expected)
    {
        size_t size = 16;
        while (size < expected * 2)
            size *= 2;
        slots_.assign(size, std::nullopt);
        count_ = 0;
    }

    void insert(std::string_view path)
    {
        size_t at = slotOf(path);
        if (slots_[at])
            return;
        slots_[at] = path;
        if (++count_ * 2 > slots_.size())
            rehash();
    }

    bool contains(std::string_view path) const { return slots_[slotOf(path)].has_value(); }

private:
    // Where `path` is held, or the free slot where it would go.
    size_t slotOf(std::string_view path) const
    {
        size_t mask = slots_.size() - 1;
        for (size_t at = std::hash<std::string_view>()(path) & mask;; at = (at + 1) & mask)
            if (const std::optional<std::string_view>& slot = slots_[at]; !slot || *slot == path)
                return at;
    }

    void rehash()
    {
        std::vector<std::optional<std::string_view>> old(slots_.size() * 2);
        old.swap(slots_);
        for (const std::optional<std::string_view>& path : old)
            if (path)
                slots_[slotOf(*path)] = path;
    }

    std::vector<std::optional<std::string_view>> slots_ = std::vector<std::optional<std::string_view>>(16);
    size_t count_ = 0;
};

// The links in the device's root that an input names.
using RootLinks = PathSet;

// Reads a part's members into `members`, reusing what it holds.
void membersOf(std::string_view part, std::vector<PackageMember>& members)
{
    auto parsed = simdev::parseMemberList(part, members);
    if (parsed)
        return;
    const std::string& reason = parsed.error().message;
    FUZZ_CHECK(!reason.empty() && reason.find('\n') == std::string::npos, "a listing refused without one line");
    size_t count = 0;
    forEachPart(part, '\n', [&](std::string_view line) {
        if (line.size() < 2)
            return;
        if (count == members.size())
            members.emplace_back();
        PackageMember& member = members[count++];
        member.kind = Kind::file;
        member.setId = false;
        switch (line[0]) {
        case 'd':
            member.kind = Kind::folder;
            break;
        case 'l':
            member.kind = Kind::symlink;
            break;
        case 'h':
            member.kind = Kind::hardlink;
            break;
        case 'o':
            member.kind = Kind::other;
            break;
        case 's':
            member.setId = true;
            break;
        default:
            break;
        }
        std::string_view fields = line.substr(2);
        size_t tab = fields.find('\t');
        member.path.assign(fields.substr(0, tab));
        member.target.assign(tab == std::string_view::npos ? std::string_view() : fields.substr(tab + 1));
        member.size = line.size();
    });
    members.resize(count);
}

// A path's components below the root, as views of it; false when one is
// "..", the path is absolute or a name holds a control character.
bool componentsOf(std::string_view path, std::vector<std::string_view>& parts)
{
    parts.clear();
    if (path.starts_with("/"))
        return false;
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    for (size_t start = 0; start <= path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string_view part = path.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return true;
}

// The components joined by slashes, appended to `out`.
std::string_view joinInto(const std::vector<std::string_view>& parts, std::string& out)
{
    size_t from = out.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '/';
        out += parts[i];
    }
    return std::string_view(out).substr(from);
}

void lowerInto(std::string_view text, std::string& out)
{
    out.assign(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
}

// What an admitted package must be, derived again from its parts.
void checkAdmitted(const simdev::PackageContents& package, const RootLinks& rootLinks)
{
    // The control file: no owned name anywhere in the relationship fields
    // or as the package's name (a loose reading: any mention fails).
    std::string text;
    forEachPart(package.control, '\n', [&](std::string_view line) {
        lowerInto(line, text);
        size_t colon = text.find(':');
        std::string_view field = colon == std::string::npos ? "" : std::string_view(text).substr(0, colon);
        if (field == "architecture") {
            std::string value = std::string(line.substr(colon + 1));
            value.erase(0, value.find_first_not_of(" \t\r\n"));
            value.erase(value.find_last_not_of(" \t\r\n") + 1);
            FUZZ_CHECK(value == "inkwisp-sim" || value == "all", "a package of another architecture was taken");
        }
        if (field == "conflicts" || field == "replaces" || field == "breaks" || field == "provides"
            || field == "package")
            for (const char* owned : { "libactivator", "mobilesubstrate" }) {
                size_t at = text.find(owned, colon + 1);
                bool whole = at != std::string::npos
                    && (at + std::string_view(owned).size() == text.size()
                        || std::string_view(" \t\r,|(<[:").find(text[at + std::string_view(owned).size()])
                            != std::string_view::npos)
                    && (std::string_view(" \t,|").find(text[at - 1]) != std::string_view::npos);
                FUZZ_CHECK(!whole, "a package naming the device's own was taken");
            }
    });
    std::vector<std::string_view> parts;
    for (const PackageMember& member : package.controlMembers) {
        FUZZ_CHECK(componentsOf(member.path, parts), "a control member named out of the root was taken");
        for (std::string_view script : simdev::MaintainerScripts)
            FUZZ_CHECK(parts.empty() || parts.back() != script, "a package with a script was taken");
    }

    FUZZ_CHECK(package.members.size() <= simdev::PackageMaxMembers, "a package over the member limit was taken");
    // Every member's components joined by single slashes, kept in one
    // string reserved for all of them (a joined path is never longer than
    // the member's name); the package's links and files among them.
    std::string names;
    size_t longest = 0;
    for (const PackageMember& member : package.members)
        longest += member.path.size();
    names.reserve(longest);
    std::vector<std::string_view> joined;
    joined.reserve(package.members.size());
    PathSet links;
    links.clear(package.members.size());
    uint64_t total = 0;
    for (const PackageMember& member : package.members) {
        FUZZ_CHECK(componentsOf(member.path, parts), "a member named out of the root was taken");
        FUZZ_CHECK(member.kind != Kind::other, "a device file was taken");
        FUZZ_CHECK(!member.setId || member.kind == Kind::symlink, "a set-ID file was taken");
        size_t depth = parts.size();
        std::string_view path = joinInto(parts, names);
        joined.push_back(path);
        if (member.kind == Kind::file) {
            FUZZ_CHECK(member.size <= simdev::PackageMaxInstalledBytes - total,
                       "a package over the size limit was taken");
            total += member.size;
        }
        if (member.kind == Kind::symlink) {
            FUZZ_CHECK(depth > 0, "a link out of the root was taken");
            links.insert(path);
        }
    }
    // Only hard links need the files.
    std::optional<PathSet> files;
    auto isLink = [&](std::string_view path) { return links.contains(path) || rootLinks.contains(path); };
    std::string at, target;
    std::vector<std::string_view> steps;
    for (size_t m = 0; m < package.members.size(); ++m) {
        const PackageMember& member = package.members[m];
        std::string_view path = joined[m];
        // Every folder above it, and a folder itself.
        for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            FUZZ_CHECK(!isLink(path.substr(0, slash)), "a member through a link was taken");
        if (member.kind == Kind::folder && !path.empty())
            FUZZ_CHECK(!isLink(path), "a member through a link was taken");
        if (member.kind == Kind::symlink) {
            FUZZ_CHECK(!member.target.empty() && member.target[0] != '/', "a link out of the root was taken");
            // Followed from its folder, never above the root, never on
            // through a link.
            size_t slash = path.rfind('/');
            at.assign(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
            steps.clear();
            forEachPart(member.target, '/', [&](std::string_view step) {
                if (!step.empty() && step != ".")
                    steps.push_back(step);
            });
            for (size_t s = 0; s < steps.size(); ++s) {
                if (steps[s] == "..") {
                    FUZZ_CHECK(!at.empty(), "a link above the root was taken");
                    size_t up = at.rfind('/');
                    at.resize(up == std::string::npos ? 0 : up);
                    continue;
                }
                if (!at.empty())
                    at += '/';
                at += steps[s];
                FUZZ_CHECK(s + 1 == steps.size() || !isLink(at), "a link through a link was taken");
            }
        }
        if (member.kind == Kind::hardlink) {
            if (!files) {
                files.emplace();
                files->clear(package.members.size());
                for (size_t f = 0; f < package.members.size(); ++f)
                    if (package.members[f].kind == Kind::file)
                        files->insert(joined[f]);
            }
            target.clear();
            FUZZ_CHECK(componentsOf(member.target, parts) && files->contains(joinInto(parts, target)),
                       "a hard link to something not the package's was taken");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::array<std::string_view, 4> parts;
    for (size_t i = 0; i + 1 < parts.size() && !input.empty(); ++i) {
        size_t at = std::min(input.find('\0'), input.size());
        parts[i] = input.substr(0, at);
        input.remove_prefix(std::min(at + 1, input.size()));
    }
    parts.back() = input;
    // Kept from input to input, with the room their members' names took,
    // as the rules that look in the root's links are.
    static simdev::PackageContents package;
    package.control.assign(parts[0]);
    membersOf(parts[1], package.controlMembers);
    membersOf(parts[2], package.members);
    static RootLinks rootLinks;
    size_t lines = 0;
    forEachPart(parts[3], '\n', [&](std::string_view) { ++lines; });
    rootLinks.clear(lines);
    forEachPart(parts[3], '\n', [&](std::string_view line) {
        if (!line.empty())
            rootLinks.insert(line);
    });
    static const simdev::DeviceRules rules { .architecture = "inkwisp-sim",
                                             .ownedPackages = { "mobilesubstrate", "libactivator" },
                                             .isLinkInRoot
                                             = [](std::string_view path) { return rootLinks.contains(path); } };

    auto refusal = simdev::packageRefusal(package, rules);
    if (refusal) {
        FUZZ_CHECK(!refusal->empty(), "an empty refusal");
        FUZZ_CHECK(refusal->find('\n') == std::string::npos, "a refusal of more than one line");
        FUZZ_CHECK(refusal->size() <= 1024, "a refusal longer than a line");
        return 0;
    }
    checkAdmitted(package, rootLinks);
    return 0;
}
