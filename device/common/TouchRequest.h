// TouchRequest: the stages of one touch request (PHASE X Y, in points),
// checked in one place for SpringBoard and for the live page's server, so
// that whatever the server accepts SpringBoard and the app's channel carry.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace simdev {

// The most stages one request carries; the page splits longer runs.
inline constexpr size_t TouchStagesMost = 512;
// The longest coordinate, in characters.
inline constexpr size_t TouchCoordinateLongest = 32;

enum class TouchCheck { Ok, TooMany, Malformed };

// `words` are PHASE X Y, PHASE X Y, ... (without the request's name).
TouchCheck checkTouchStages(const std::vector<std::string>& words);

// The one-line reasons for each refusal.
std::string touchTooManyError();
std::string touchMalformedError();

} // namespace simdev
