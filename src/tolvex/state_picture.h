#pragma once
// The state picture of the switcher: every table the decoders fill and the
// client protocol serves from.

struct StatePicture {};
