/*
 * Checks the words of a touch request in groups of three and supplies the text for both refusals.
 * The count is tested before the contents, so an oversized request is refused without parsing a
 * single number.
 */
#include "TouchRequest.h"

#include "Message.h"

#include <cmath>
#include <cstdlib>

namespace simdev {

namespace {

// The whole request, "touch" and every stage's words with their tabs, fits
// in a control request and in one packet of the app's channel.
constexpr size_t LongestStage = 1 + sizeof("cancelled") - 1 + 2 * (1 + TouchCoordinateLongest);
// Raising either limit too far fails the build here instead of producing requests that no packet
// can hold.
static_assert(sizeof("touch") - 1 + TouchStagesMost * LongestStage < kPacketLimit);

bool isTouchPhase(const std::string& word)
{
    return word == "began" || word == "moved" || word == "ended" || word == "cancelled";
}

bool isCoordinate(const std::string& word)
{
    if (word.empty() || word.size() > TouchCoordinateLongest)
        return false;
    char* end = nullptr;
    double value = std::strtod(word.c_str(), &end);
    // The parse must end exactly at the word's end, so "12px" fails; "nan" and "1e999" parse but
    // are not finite.
    return end == word.c_str() + word.size() && std::isfinite(value);
}

} // namespace

TouchCheck checkTouchStages(const std::vector<std::string>& words)
{
    // Seven words are malformed; 1536 words make 512 stages and pass, 1539 are too many.
    if (words.empty() || words.size() % 3 != 0)
        return TouchCheck::Malformed;
    if (words.size() / 3 > TouchStagesMost)
        return TouchCheck::TooMany;
    for (size_t i = 0; i < words.size(); i += 3)
        if (!isTouchPhase(words[i]) || !isCoordinate(words[i + 1]) || !isCoordinate(words[i + 2]))
            return TouchCheck::Malformed;
    return TouchCheck::Ok;
}

std::string touchTooManyError()
{
    return "a touch request carries at most " + std::to_string(TouchStagesMost) + " stages";
}

std::string touchMalformedError() { return "a touch is PHASE X Y, PHASE one of began, moved, ended, cancelled"; }

} // namespace simdev
