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

// The links in the device's root that an input names, sorted.
using RootLinks = std::vector<std::string_view>;

std::vector<PackageMember> membersOf(std::string_view part)
{
    auto parsed = simdev::parseMemberList(part);
    if (parsed)
        return std::move(*parsed);
    const std::string& reason = parsed.error().message;
    FUZZ_CHECK(!reason.empty() && reason.find('\n') == std::string::npos, "a listing refused without one line");
    std::vector<PackageMember> members;
    // One for each line long enough to be a member; a part of bare line
    // breaks reserves for none.
    size_t count = 0;
    forEachPart(part, '\n', [&](std::string_view line) { count += line.size() >= 2 ? 1 : 0; });
    members.reserve(count);
    forEachPart(part, '\n', [&](std::string_view line) {
        if (line.size() < 2)
            return;
        PackageMember member;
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
        member.path = fields.substr(0, tab);
        if (tab != std::string_view::npos)
            member.target = fields.substr(tab + 1);
        member.size = line.size();
        members.push_back(std::move(member));
    });
    return members;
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

// The first `count` components joined by slashes, appended to `out`.
std::string_view joinInto(const std::vector<std::string_view>& parts, size_t count, std::string& out)
{
    size_t from = out.size();
    for (size_t i = 0; i < count; ++i) {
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
    // The package's links and files by their joined components, kept in
    // one string reserved for all of them (a joined path is never longer
    // than the member's name), looked up sorted.
    std::string names;
    size_t longest = 0;
    for (const PackageMember& member : package.members)
        longest += member.path.size();
    names.reserve(longest);
    std::vector<std::pair<size_t, size_t>> linkAt, fileAt;
    uint64_t total = 0;
    for (const PackageMember& member : package.members) {
        FUZZ_CHECK(componentsOf(member.path, parts), "a member named out of the root was taken");
        if (member.kind == Kind::file) {
            FUZZ_CHECK(member.size <= simdev::PackageMaxInstalledBytes - total,
                       "a package over the size limit was taken");
            total += member.size;
            size_t from = names.size();
            fileAt.emplace_back(from, joinInto(parts, parts.size(), names).size());
        }
        if (member.kind == Kind::symlink) {
            size_t from = names.size();
            linkAt.emplace_back(from, joinInto(parts, parts.size(), names).size());
        }
        FUZZ_CHECK(member.kind != Kind::other, "a device file was taken");
        FUZZ_CHECK(!member.setId || member.kind == Kind::symlink, "a set-ID file was taken");
    }
    auto sorted = [&](const std::vector<std::pair<size_t, size_t>>& at) {
        std::vector<std::string_view> views;
        views.reserve(at.size());
        for (auto [from, length] : at)
            views.push_back(std::string_view(names).substr(from, length));
        std::sort(views.begin(), views.end());
        return views;
    };
    const std::vector<std::string_view> links = sorted(linkAt);
    // Only hard links need the files.
    std::optional<std::vector<std::string_view>> files;
    auto isLink = [&](std::string_view path) {
        return std::binary_search(links.begin(), links.end(), path)
            || std::binary_search(rootLinks.begin(), rootLinks.end(), path);
    };
    std::string scratch;
    std::vector<std::string_view> at, steps, target;
    for (const PackageMember& member : package.members) {
        componentsOf(member.path, parts);
        size_t last = member.kind == Kind::folder ? parts.size() : parts.empty() ? 0 : parts.size() - 1;
        for (size_t k = 1; k <= last; ++k) {
            scratch.clear();
            FUZZ_CHECK(!isLink(joinInto(parts, k, scratch)), "a member through a link was taken");
        }
        if (member.kind == Kind::symlink) {
            FUZZ_CHECK(!parts.empty() && !member.target.empty() && member.target[0] != '/',
                       "a link out of the root was taken");
            // Followed from its folder, never above the root, never on
            // through a link.
            at.assign(parts.begin(), parts.end() - 1);
            steps.clear();
            forEachPart(member.target, '/', [&](std::string_view step) {
                if (!step.empty() && step != ".")
                    steps.push_back(step);
            });
            for (size_t s = 0; s < steps.size(); ++s) {
                if (steps[s] == "..") {
                    FUZZ_CHECK(!at.empty(), "a link above the root was taken");
                    at.pop_back();
                    continue;
                }
                at.push_back(steps[s]);
                scratch.clear();
                FUZZ_CHECK(s + 1 == steps.size() || !isLink(joinInto(at, at.size(), scratch)),
                           "a link through a link was taken");
            }
        }
        if (member.kind == Kind::hardlink) {
            scratch.clear();
            if (!files)
                files = sorted(fileAt);
            FUZZ_CHECK(
                componentsOf(member.target, target)
                    && std::binary_search(files->begin(), files->end(), joinInto(target, target.size(), scratch)),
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
    simdev::PackageContents package { std::string(parts[0]), membersOf(parts[1]), membersOf(parts[2]) };
    // Kept from input to input, as the rules that look in it are.
    static RootLinks rootLinks;
    rootLinks.clear();
    forEachPart(parts[3], '\n', [&](std::string_view line) {
        if (!line.empty())
            rootLinks.push_back(line);
    });
    std::sort(rootLinks.begin(), rootLinks.end());
    static const simdev::DeviceRules rules { .architecture = "inkwisp-sim",
                                             .ownedPackages = { "mobilesubstrate", "libactivator" },
                                             .isLinkInRoot = [](std::string_view path) {
                                                 return std::binary_search(rootLinks.begin(), rootLinks.end(), path);
                                             } };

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
