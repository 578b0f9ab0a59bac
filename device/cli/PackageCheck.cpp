#include "PackageCheck.h"

#include <algorithm>
#include <map>
#include <set>

namespace simdev {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isControlCharacter(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A name as a message shows it: control characters escaped, and a long one
// cut in the middle (its start and its end say the most), so a refusal
// stays one readable line whatever the package named.
std::string shown(std::string_view name)
{
    constexpr size_t Head = 40, Tail = 100;
    std::string out;
    std::string_view kept = name.size() > Head + Tail ? name.substr(0, Head) : name;
    for (char c : kept) {
        if (c == '\n')
            out += "\\n";
        else if (isControlCharacter(c)) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[(static_cast<unsigned char>(c) >> 4) & 0xf];
            out += digits[static_cast<unsigned char>(c) & 0xf];
        } else
            out += c;
    }
    if (kept.size() < name.size())
        out += "..." + shown(name.substr(name.size() - Tail));
    return out;
}

// One string in tar's C quoting, starting at `at` (a '"'); the position
// after its closing quote, or npos.
size_t unquote(std::string_view line, size_t at, std::string& out)
{
    if (at >= line.size() || line[at] != '"')
        return std::string_view::npos;
    out.clear();
    for (size_t i = at + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"')
            return i + 1;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= line.size())
            return std::string_view::npos;
        c = line[i];
        switch (c) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case '?':
            out += '?';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        default: {
            if (c < '0' || c > '7')
                return std::string_view::npos;
            unsigned value = 0;
            size_t digits = 0;
            while (digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7') {
                value = value * 8 + static_cast<unsigned>(line[i] - '0');
                ++i;
                ++digits;
            }
            --i;
            if (value > 0xff)
                return std::string_view::npos;
            out += static_cast<char>(value);
        }
        }
    }
    return std::string_view::npos;
}

// The next word of `line` from `at`, which moves past it.
std::string_view wordAt(std::string_view line, size_t& at)
{
    while (at < line.size() && line[at] == ' ')
        ++at;
    size_t start = at;
    while (at < line.size() && line[at] != ' ')
        ++at;
    return line.substr(start, at - start);
}

bool parseSize(std::string_view text, uint64_t& size)
{
    if (text.empty())
        return false;
    size = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (size > (UINT64_MAX - digit) / 10)
            return false;
        size = size * 10 + digit;
    }
    return true;
}

std::optional<PackageMember> parseMemberLine(std::string_view line)
{
    // "-rwxr-xr-x 0/0 300488 2026-01-01 00:00 "./a" -> "b""
    if (line.size() < 10)
        return std::nullopt;
    PackageMember member;
    switch (line[0]) {
    case '-':
        member.kind = PackageMember::Kind::file;
        break;
    case 'd':
        member.kind = PackageMember::Kind::folder;
        break;
    case 'l':
        member.kind = PackageMember::Kind::symlink;
        break;
    case 'h':
        member.kind = PackageMember::Kind::hardlink;
        break;
    default:
        member.kind = PackageMember::Kind::other;
        break;
    }
    member.setId = line[3] == 's' || line[3] == 'S' || line[6] == 's' || line[6] == 'S';
    size_t at = 10;
    if (wordAt(line, at).empty())
        return std::nullopt;
    std::string_view size = wordAt(line, at);
    // A device file shows "major,minor" where the others show a size.
    if (!parseSize(size, member.size)
        && !(member.kind == PackageMember::Kind::other && size.find(',') != std::string_view::npos))
        return std::nullopt;
    // The date and time, then the name: the first quote on the line, since
    // nothing before it (numbers, a date) holds one.
    size_t quote = line.find('"', at);
    if (quote == std::string_view::npos)
        return std::nullopt;
    size_t end = unquote(line, quote, member.path);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(end);
    std::string_view introducer;
    if (member.kind == PackageMember::Kind::symlink)
        introducer = " -> ";
    else if (member.kind == PackageMember::Kind::hardlink)
        introducer = " link to ";
    if (introducer.empty())
        return rest.empty() ? std::optional(member) : std::nullopt;
    if (!rest.starts_with(introducer))
        return std::nullopt;
    size_t targetEnd = unquote(line, end + introducer.size(), member.target);
    if (targetEnd != line.size())
        return std::nullopt;
    return member;
}

// A member's path below the root as its components ("./a//b/" is a, b;
// "./" is none), or why it has none.
CFExpected_np<std::vector<std::string>> componentsOf(std::string_view path)
{
    if (std::any_of(path.begin(), path.end(), isControlCharacter))
        return CFFailure_np(shown(path) + " has a control character in its name");
    if (path.starts_with("/"))
        return CFFailure_np(shown(path) + " is an absolute path, outside the device");
    if (path.size() > PackageMaxPathBytes)
        return CFFailure_np(shown(path) + " is a name of more than " + std::to_string(PackageMaxPathBytes)
                            + " bytes, longer than the device's file system takes");
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        if (part == "..")
            return CFFailure_np(shown(path) + " has a '..' component, which reaches outside the device");
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = slash + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count && i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    return out;
}

// One field of a control file: its name in lower case and its value, its
// continuation lines joined by spaces.
struct Field {
    std::string name;
    std::string value;
};

// The lines of `text`, without their line breaks; a break at the very end
// starts no further line.
std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

CFExpected_np<std::vector<Field>> parseControl(std::string_view text)
{
    std::vector<Field> fields;
    size_t number = 0;
    for (std::string_view line : linesOf(text)) {
        ++number;
        if (line.find('\0') != std::string_view::npos)
            return CFFailure_np("its control file holds a NUL byte (line " + std::to_string(number) + ")");
        // Blank lines end a paragraph; every paragraph is read, so a field
        // after one cannot hide from the check.
        if (trimmed(line).empty())
            continue;
        if (line.front() == ' ' || line.front() == '\t') {
            if (fields.empty())
                return CFFailure_np("its control file starts with a continuation line");
            fields.back().value += " ";
            fields.back().value += trimmed(line);
            continue;
        }
        size_t colon = line.find(':');
        std::string_view name = colon == std::string_view::npos ? std::string_view() : trimmed(line.substr(0, colon));
        if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) { return isSpace(c); }))
            return CFFailure_np("its control file has a line that is not a field (line " + std::to_string(number)
                                + ")");
        fields.push_back({ lowered(name), std::string(trimmed(line.substr(colon + 1))) });
    }
    return fields;
}

// Every word of a relationship field that could be a package name: "a (>=
// 1) | b:any, c" gives a, 1, b, any, c. dpkg reads only the names, but a
// field it would refuse is read here as loosely as it might be meant, so
// no spelling hides a name from the check.
std::vector<std::string> wordsIn(std::string_view value)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < value.size()) {
        size_t end = value.find_first_of(" \t\r\n,|()[]<>=!:", start);
        if (end == std::string_view::npos)
            end = value.size();
        if (end > start)
            words.push_back(lowered(value.substr(start, end - start)));
        start = end + 1;
    }
    return words;
}

std::string capitalised(const std::string& field)
{
    std::string out = field;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

std::optional<std::string> controlRefusal(const std::string& control, const DeviceRules& device)
{
    if (control.size() > PackageMaxControlBytes)
        return "its control file is over " + std::to_string(PackageMaxControlBytes / 1024) + " KiB";
    CFExpected_np<std::vector<Field>> fields = parseControl(control);
    if (!fields)
        return fields.error().message;
    auto owned = [&](const std::string& name) {
        return std::any_of(device.ownedPackages.begin(), device.ownedPackages.end(),
                           [&](const std::string& own) { return lowered(own) == name; });
    };
    bool named = false, placed = false;
    for (const Field& field : *fields) {
        if (field.name == "package") {
            named = true;
            if (!isPackageName(field.value))
                return "'" + shown(field.value) + "' is not a package name";
            if (owned(field.value))
                return field.value + " is part of the device; no package may take its name";
        } else if (field.name == "architecture") {
            placed = true;
            if (field.value != device.architecture && field.value != "all")
                return "its architecture is " + shown(field.value) + "; this device takes " + device.architecture
                    + " or all";
        } else if (field.name == "conflicts" || field.name == "replaces" || field.name == "breaks"
                   || field.name == "provides") {
            for (const std::string& name : wordsIn(field.value))
                if (owned(name))
                    return capitalised(field.name) + " names " + shown(name) + ", which is part of the device";
        }
    }
    if (!named)
        return std::string("its control file names no package");
    if (!placed)
        return std::string("its control file states no architecture");
    return std::nullopt;
}

std::optional<std::string> controlMembersRefusal(const std::vector<PackageMember>& members)
{
    std::vector<std::string> scripts;
    for (const PackageMember& member : members) {
        CFExpected_np<std::vector<std::string>> parts = componentsOf(member.path);
        if (!parts)
            return "its control archive: " + parts.error().message;
        if (!parts->empty()
            && std::find(MaintainerScripts.begin(), MaintainerScripts.end(), parts->back()) != MaintainerScripts.end()
            && std::find(scripts.begin(), scripts.end(), parts->back()) == scripts.end())
            scripts.push_back(parts->back());
        else if (member.kind != PackageMember::Kind::file && member.kind != PackageMember::Kind::folder)
            return "its control archive holds " + shown(member.path) + ", which is not a plain file";
    }
    if (scripts.empty())
        return std::nullopt;
    std::string list;
    for (const std::string& script : scripts)
        list += (list.empty() ? "" : ", ") + script;
    return "packages with maintainer scripts are not installed on this device (this one has " + list + ")";
}

std::optional<std::string> membersRefusal(const std::vector<PackageMember>& members, const DeviceRules& device)
{
    if (members.size() > PackageMaxMembers)
        return "it has " + std::to_string(members.size()) + " members; the limit is "
            + std::to_string(PackageMaxMembers);
    uint64_t total = 0;
    for (const PackageMember& member : members) {
        if (member.kind != PackageMember::Kind::file)
            continue;
        total += std::min(member.size, PackageMaxInstalledBytes + 1);
        if (total > PackageMaxInstalledBytes)
            return "its files come to more than " + std::to_string(PackageMaxInstalledBytes >> 20) + " MiB, the limit";
    }

    // Every member's path, and the package's own links and files.
    std::vector<std::vector<std::string>> paths;
    std::set<std::string> links, files;
    for (const PackageMember& member : members) {
        CFExpected_np<std::vector<std::string>> parts = componentsOf(member.path);
        if (!parts)
            return parts.error().message;
        if (member.kind == PackageMember::Kind::symlink)
            links.insert(joined(*parts, parts->size()));
        else if (member.kind == PackageMember::Kind::file)
            files.insert(joined(*parts, parts->size()));
        paths.push_back(std::move(*parts));
    }
    std::map<std::string, bool> rootLinks;
    // Why a path through `prefix` is refused, if it is: it is a link the
    // package ships or one in the device's root.
    auto linkAt = [&](const std::string& prefix) -> std::optional<std::string> {
        if (links.count(prefix))
            return "./" + shown(prefix) + ", a link in the package";
        auto [it, fresh] = rootLinks.try_emplace(prefix, false);
        if (fresh && device.isLinkInRoot)
            it->second = device.isLinkInRoot(prefix);
        if (it->second)
            return "./" + shown(prefix) + ", a link on the device";
        return std::nullopt;
    };

    for (size_t m = 0; m < members.size(); ++m) {
        const PackageMember& member = members[m];
        const std::vector<std::string>& parts = paths[m];
        if (member.kind == PackageMember::Kind::other)
            return shown(member.path) + " is a device file, pipe or socket, which this device does not install";
        if (member.setId && member.kind != PackageMember::Kind::symlink)
            return shown(member.path) + " is set-user-ID or set-group-ID, which this device does not install";
        // Through every folder above it; a folder also not through itself.
        size_t through = member.kind == PackageMember::Kind::folder ? parts.size() : parts.size() - 1;
        if (parts.empty())
            through = 0;
        std::string prefix;
        for (size_t k = 1; k <= through; ++k) {
            prefix += (k > 1 ? "/" : "") + parts[k - 1];
            if (auto link = linkAt(prefix))
                return shown(member.path) + " passes through " + *link;
        }

        if (member.kind == PackageMember::Kind::symlink) {
            if (parts.empty())
                return "the package makes its root a link";
            if (member.target.empty())
                return shown(member.path) + " is a link to nothing";
            if (std::any_of(member.target.begin(), member.target.end(), isControlCharacter))
                return shown(member.path) + " is a link whose target has a control character";
            if (member.target.front() == '/')
                return shown(member.path) + " is a link to " + shown(member.target) + ", which leaves the device";
            if (member.target.size() > PackageMaxPathBytes)
                return shown(member.path) + " is a link to a name of more than " + std::to_string(PackageMaxPathBytes)
                    + " bytes, longer than the device's file system takes";
            // Followed from the link's folder: never above the root, and
            // never on through another link, where ".." would mean
            // somewhere else.
            std::vector<std::string> at(parts.begin(), parts.end() - 1);
            std::vector<std::string> steps;
            size_t start = 0;
            while (start <= member.target.size()) {
                size_t slash = member.target.find('/', start);
                if (slash == std::string::npos)
                    slash = member.target.size();
                std::string step = member.target.substr(start, slash - start);
                if (!step.empty() && step != ".")
                    steps.push_back(step);
                start = slash + 1;
            }
            for (size_t s = 0; s < steps.size(); ++s) {
                if (steps[s] == "..") {
                    if (at.empty())
                        return shown(member.path) + " is a link to " + shown(member.target)
                            + ", which leaves the device";
                    at.pop_back();
                    continue;
                }
                at.push_back(steps[s]);
                if (s + 1 < steps.size())
                    if (auto link = linkAt(joined(at, at.size())))
                        return shown(member.path) + " is a link to " + shown(member.target) + ", which passes through "
                            + *link;
            }
        } else if (member.kind == PackageMember::Kind::hardlink) {
            CFExpected_np<std::vector<std::string>> target = componentsOf(member.target);
            if (!target)
                return shown(member.path) + " is a hard link to " + shown(member.target) + ", outside the device";
            if (!files.count(joined(*target, target->size())))
                return shown(member.path) + " is a hard link to " + shown(member.target)
                    + ", which is not a file of the package";
        }
    }
    return std::nullopt;
}

} // namespace

CFExpected_np<std::vector<PackageMember>> parseMemberList(std::string_view listing)
{
    std::vector<PackageMember> members;
    size_t number = 0;
    for (std::string_view line : linesOf(listing)) {
        ++number;
        auto member = parseMemberLine(line);
        if (!member)
            return CFFailure_np("line " + std::to_string(number) + " of its member list is not one tar writes");
        members.push_back(std::move(*member));
    }
    return members;
}

std::optional<std::string> packageRefusal(const PackageContents& package, const DeviceRules& device)
{
    if (auto why = controlRefusal(package.control, device))
        return why;
    if (auto why = controlMembersRefusal(package.controlMembers))
        return why;
    return membersRefusal(package.members, device);
}

bool isPackageName(std::string_view name)
{
    auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (name.size() < 2 || !plain(name[0]))
        return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return plain(c) || c == '+' || c == '-' || c == '.'; });
}

} // namespace simdev
