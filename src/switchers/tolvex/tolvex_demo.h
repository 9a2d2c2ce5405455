#pragma once
// The built-in simulated systems of the Tolvex family, for the demonstration
// mode (TolvexFamily::BuildDemoSystem).
#include <QtGlobal>

struct Model;
struct StatePicture;
class ErrorSink;

// Location, show and console labels and the console records of a Tolvex or
// Mereth system.
void WriteTolvexFamilyDefaults(StatePicture& s);

// One frame of 21 slots: six 17-port console cards of 56 modules each (slots
// 0-5), analogue and digital I/O cards, and a 52-module console on slot 18.
void BuildTolvexDemoSystem(Model& model, ErrorSink& log);
// One frame with two console cards; one console of 24 modules on slot 0.
void BuildMerethDemoSystem(Model& model, ErrorSink& log);

// Each card with inputs carries them on its own LVDS bus (the slot number),
// one time slot per input.
void WriteDemoLvdsMap(StatePicture& s);
