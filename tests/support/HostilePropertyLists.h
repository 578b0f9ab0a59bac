// Property lists that a careless reader cannot take: used by the tests of
// every reader that must refuse them without crashing or hanging.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `depth` XML arrays, each inside the one before.
inline std::string nestedArrays(int depth)
{
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<array>";
    for (int i = 0; i < depth; ++i)
        xml += "</array>";
    return xml;
}

// A binary property list of `levels` arrays, each holding the next one
// twice, above an empty array: a few hundred bytes that expand to 2^levels
// nodes when shared references are followed anew.
inline std::string sharedReferenceBomb(int levels)
{
    std::string bytes = "bplist00";
    std::vector<uint8_t> offsets;
    for (int i = 0; i < levels; ++i) {
        offsets.push_back(static_cast<uint8_t>(bytes.size()));
        bytes += { '\xA2', static_cast<char>(i + 1), static_cast<char>(i + 1) };
    }
    offsets.push_back(static_cast<uint8_t>(bytes.size()));
    bytes += '\xA0';
    const size_t tableOffset = bytes.size();
    bytes.append(offsets.begin(), offsets.end());
    std::string trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = 1; // reference size
    trailer[15] = static_cast<char>(offsets.size()); // object count
    trailer[31] = static_cast<char>(tableOffset); // top object 0, then the table
    return bytes + trailer;
}
