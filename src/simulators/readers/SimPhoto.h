#pragma once
// The photo format the SR stand-ins agree on: a ".wlt" file is this tag followed by the BMP bytes.

constexpr char SimWltTag[] = "SRSIMWLT";
constexpr unsigned SimWltTagSize = sizeof(SimWltTag) - 1;
