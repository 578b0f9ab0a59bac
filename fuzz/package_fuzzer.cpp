// Packages as install-package reads them before dpkg sees them: a control
// file, the member lists of the control and data archives as tar lists
// them, and the links already in the device's root, all from one input.
// The check must answer in one short line, the same way twice; and what
// it takes must hold, checked again here without its code: nothing named
// out of the root, no link out of it or through one, no script, none of
// the device's packages taken over, the device's architecture, the limits.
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
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using simdev::PackageMember;
using Kind = PackageMember::Kind;

std::vector<std::string_view> split(std::string_view text, char separator, size_t most)
{
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < most) {
        size_t at = text.find(separator);
        if (at == std::string_view::npos)
            break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

std::vector<PackageMember> membersOf(std::string_view part)
{
    auto parsed = simdev::parseMemberList(part);
    if (parsed)
        return *parsed;
    const std::string& reason = parsed.error().message;
    FUZZ_CHECK(!reason.empty() && reason.find('\n') == std::string::npos, "a listing refused without one line");
    std::vector<PackageMember> members;
    for (std::string_view line : split(part, '\n', SIZE_MAX)) {
        if (line.size() < 2)
            continue;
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
        std::vector<std::string_view> fields = split(line.substr(2), '\t', 2);
        member.path = fields[0];
        if (fields.size() > 1)
            member.target = fields[1];
        member.size = line.size();
        members.push_back(std::move(member));
    }
    return members;
}

// A path's components below the root; false when one is "..", the path is
// absolute or a name holds a control character.
bool componentsOf(std::string_view path, std::vector<std::string>& parts)
{
    parts.clear();
    if (path.starts_with("/"))
        return false;
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    for (std::string_view part : split(path, '/', SIZE_MAX)) {
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
    }
    return true;
}

std::string joined(const std::vector<std::string>& parts, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i ? "/" : "") + parts[i];
    return out;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return out;
}

// What an admitted package must be, derived again from its parts.
void checkAdmitted(const simdev::PackageContents& package, const std::set<std::string>& rootLinks)
{
    // The control file: no owned name anywhere in the relationship fields
    // or as the package's name (a loose reading: any mention fails).
    for (std::string_view line : split(package.control, '\n', SIZE_MAX)) {
        std::string text = lowered(line);
        size_t colon = text.find(':');
        std::string field = colon == std::string::npos ? "" : text.substr(0, colon);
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
    }
    std::vector<std::string> parts;
    for (const PackageMember& member : package.controlMembers) {
        FUZZ_CHECK(componentsOf(member.path, parts), "a control member named out of the root was taken");
        for (std::string_view script : simdev::MaintainerScripts)
            FUZZ_CHECK(parts.empty() || parts.back() != script, "a package with a script was taken");
    }

    FUZZ_CHECK(package.members.size() <= simdev::PackageMaxMembers, "a package over the member limit was taken");
    uint64_t total = 0;
    std::set<std::string> links, files;
    for (const PackageMember& member : package.members) {
        FUZZ_CHECK(componentsOf(member.path, parts), "a member named out of the root was taken");
        if (member.kind == Kind::file) {
            FUZZ_CHECK(member.size <= simdev::PackageMaxInstalledBytes - total,
                       "a package over the size limit was taken");
            total += member.size;
            files.insert(joined(parts, parts.size()));
        }
        if (member.kind == Kind::symlink)
            links.insert(joined(parts, parts.size()));
        FUZZ_CHECK(member.kind != Kind::other, "a device file was taken");
        FUZZ_CHECK(!member.setId || member.kind == Kind::symlink, "a set-ID file was taken");
    }
    auto isLink = [&](const std::string& path) { return links.count(path) || rootLinks.count(path); };
    for (const PackageMember& member : package.members) {
        componentsOf(member.path, parts);
        size_t last = member.kind == Kind::folder ? parts.size() : parts.empty() ? 0 : parts.size() - 1;
        for (size_t k = 1; k <= last; ++k)
            FUZZ_CHECK(!isLink(joined(parts, k)), "a member through a link was taken");
        if (member.kind == Kind::symlink) {
            FUZZ_CHECK(!parts.empty() && !member.target.empty() && member.target[0] != '/',
                       "a link out of the root was taken");
            // Followed from its folder, never above the root, never on
            // through a link.
            std::vector<std::string> at(parts.begin(), parts.end() - 1);
            std::vector<std::string_view> steps;
            for (std::string_view step : split(member.target, '/', SIZE_MAX))
                if (!step.empty() && step != ".")
                    steps.push_back(step);
            for (size_t s = 0; s < steps.size(); ++s) {
                if (steps[s] == "..") {
                    FUZZ_CHECK(!at.empty(), "a link above the root was taken");
                    at.pop_back();
                    continue;
                }
                at.emplace_back(steps[s]);
                FUZZ_CHECK(s + 1 == steps.size() || !isLink(joined(at, at.size())), "a link through a link was taken");
            }
        }
        if (member.kind == Kind::hardlink) {
            std::vector<std::string> target;
            FUZZ_CHECK(componentsOf(member.target, target) && files.count(joined(target, target.size())),
                       "a hard link to something not the package's was taken");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts = split(input, '\0', 4);
    parts.resize(4);
    simdev::PackageContents package { std::string(parts[0]), membersOf(parts[1]), membersOf(parts[2]) };
    std::set<std::string> rootLinks;
    for (std::string_view line : split(parts[3], '\n', SIZE_MAX))
        if (!line.empty())
            rootLinks.emplace(line);
    simdev::DeviceRules rules { .architecture = "inkwisp-sim",
                                .ownedPackages = { "mobilesubstrate", "libactivator" },
                                .isLinkInRoot = [&](const std::string& path) { return rootLinks.count(path) > 0; } };

    auto refusal = simdev::packageRefusal(package, rules);
    FUZZ_CHECK(refusal == simdev::packageRefusal(package, rules), "the check answered twice differently");
    if (refusal) {
        FUZZ_CHECK(!refusal->empty(), "an empty refusal");
        FUZZ_CHECK(refusal->find('\n') == std::string::npos, "a refusal of more than one line");
        FUZZ_CHECK(refusal->size() <= 1024, "a refusal longer than a line");
        return 0;
    }
    checkAdmitted(package, rootLinks);

    // Whatever was taken, one member out of the root more is refused.
    package.members.push_back({ Kind::file, "./../outside", {}, 1, false });
    FUZZ_CHECK(simdev::packageRefusal(package, rules).has_value(), "a member out of the root was taken");
    return 0;
}
