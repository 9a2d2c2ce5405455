#pragma once
// What protocol code is handed, and nothing more: a model and the recording
// doubles of the ports (support/recording_ports.h) over a clock that never
// waits, with the switcher family of one type bound. Nothing leaves the
// process: sends, pass-ons, state events and log lines are only recorded.
// The program folder is a fresh temporary folder.
#include <QStringList>
#include <QTemporaryDir>

#include "base/clock.h"
#include "model/model.h"
#include "model/ports.h"
#include "server/family_registry.h"
#include "support/recording_ports.h"

struct ProtocolFixture {
    // clang-format off
    explicit ProtocolFixture(int switcherType = swTolvex)
        : io{log,   operatorOut, clients, clientSide, switcher, events, pacer, consoles, clock,
             &families.FamilyFor(switcherType), &families.SimulatorFamily()} {
        model.AppFolder = dir.path() + QLatin1Char('/');
        model.settings.SwitcherType = static_cast<qint16>(switcherType);
        log.model = &model;
    }
    ProtocolFixture(const ProtocolFixture&) = delete;
    // clang-format on
    ProtocolFixture& operator=(const ProtocolFixture&) = delete;

    QTemporaryDir dir;
    FakeClock clock;
    Model model;
    FamilyRegistry families;
    QStringList calls;  // the neighbouring services, in call order
    RecordingEventLog log{calls};
    RecordingOperatorOut operatorOut{calls};
    RecordingClientOut clients{model, calls, log};
    RecordingClientSide clientSide{calls};
    RecordingSwitcherOut switcher;
    RecordingStateEvents events{calls};
    RecordingPacer pacer;
    RecordingConsoleOut consoles;
    Ports io;
};
