#pragma once

// Why a view ended unaligned; the window words each case in its own language,
// the command-line tools use the short English reason that comes with it.
enum class AlignmentFailure {
    None,
    TooFewMatches,
    NoHomography,
    // The same scene could not be confirmed: too few or too narrow a spread of
    // agreeing patches, or a poor correlation.
    DifferentScene,
    BadOutline,
    LibraryError,
};
