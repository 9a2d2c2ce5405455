/*
 * Builds the frames for takes, salvo runs and table uploads and hands them to the link state's
 * outbox as commands. A frame is made when the encoder is called and copied into its command, so
 * later changes to the state picture do not reach it. The command's send passes the frame to
 * Transmit, which may run it through the family's own reader as a simulated report; several
 * uploads then pause and ask the switcher for the table again. The commands hold a reference to
 * the SaldinLinkState, which must outlive them. Info requests and polls skip the outbox.
 */
#include "switchers/saldin/encoders.h"

#include <algorithm>
#include <utility>

#include "base/bytes.h"
#include "base/line_text.h"
#include "base/runtime_error.h"
#include "base/seven_bit_frame.h"
#include "base/waits.h"
#include "model/family/switcher_echo.h"
#include "model/messages/takes.h"
#include "model/model.h"
#include "model/ports.h"
#include "model/request_masks.h"
#include "model/state_picture.h"
#include "storage/soft_panel_files.h"
#include "switchers/saldin/decoders.h"
#include "switchers/saldin/frame_reader.h"
#include "switchers/saldin/link_state.h"
#include "switchers/saldin/saldin_setup.h"

using namespace saldin;

namespace {

constexpr int kPauseMs = 500;
constexpr int kEventsPerMessage = 500;
constexpr int kSortFiller = 31;
constexpr int kLargestSalvo = 255;
constexpr int kInhibitBytesPerRow = 4;

using Message = SevenBitFrame;

void Transmit(Model& model, Ports& io, SaldinLinkState& state, const QByteArray& frame, Echo echo) {
    // A false result ends the work here. On true the frame is read back as though the switcher had
    // sent it, so a frame passed with Echo::Reported must have the form the decoders accept,
    // length and check byte included.
    if (!SendToSwitcherOrEcho(model, io, frame, echo)) return;
    // The simulated switcher's report: the family's own reader takes a copy.
    QByteArray echoed = frame;
    DecodeSaldinMessage(model, io, state, echoed);
}

// The switcher needs time to store a table before it takes more (blocks).
void Pause(Ports& io, int ms) { WaitMilliseconds(io.clock, io.log, ms, false); }

// Asks the switcher for what changed; for this family that is always a
// request for everything.
void AskBack(Model& model, Ports& io, quint32 word1) {
    // Only word 1 carries request bits; the other four words stay zero.
    DispatchInfoRequest(model, io, RequestWords(word1, 0, 0, 0, 0), kRequestParameterNone, 0);
}

// A command whose send writes its failures under the encoder's location.
SaldinCommand Command(const QString& name, const QString& failure, bool waitsForQuiet,
                      std::function<void(Model&, Ports&)> send) {
    // The trap belongs inside the stored function: the encoder's own trap covers the building and
    // handing over, not a send that runs after the encoder has returned.
    return SaldinCommand{name, waitsForQuiet, [failure, send = std::move(send)](Model& model, Ports& io) {
                             trap(io.log, failure, kCommandErrorCategory, [&] { send(model, io); });
                         }};
}

// A label as the switcher takes it: 8 printable ASCII bytes (anything else a
// blank), cut or padded with blanks.
QByteArray NameBytes(const QString& text) {
    QByteArray out;
    // The limit is on bytes written, not characters read, so a skipped null character leaves its
    // place to a later one.
    for (qsizetype i = 0; i < text.size() && out.size() < kNameBytes; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == 0) continue;  // a character without a byte
        // Blanking everything above 0x7E also keeps bit 7 clear, as the link's data bytes must be.
        out.append(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : ' ');
    }
    // At most kNameBytes bytes are in out by now, so the padding length cannot be negative.
    out.append(QByteArray(kNameBytes - out.size(), ' '));
    return out;
}

// ---- Builders ----------------------------------------------------------------------

QByteArray BuildNames(const std::vector<QString>& names, uint8_t code, int entries, const QString& fillerPrefix) {
    Message m(code);
    // The message has its full length whatever the list holds: names past entries are left out,
    // and missing ones are made from the prefix and the entry number. Five prefix characters and
    // three digits fill a name exactly; a shorter result is padded by NameBytes.
    for (int i = 0; i < entries; ++i) {
        const QString name =
            i < static_cast<int>(names.size()) ? names[static_cast<size_t>(i)] : fillerPrefix + ThreeDigits(i);
        for (char c : NameBytes(name)) m.byte(static_cast<quint8>(c));
    }
    return m.closeRawSum();
}

// The names message of a table type; empty for a type without one.
QByteArray BuildNamesOfType(const std::vector<QString>& names, int tableType) {
    switch (tableType) {
    case kSoftPanelSourceLabels: return BuildNames(names, 0xFC, kSaldinChannelCount, QStringLiteral("{nput"));
    case kSoftPanelDestinationLabels: return BuildNames(names, 0xFB, kSaldinChannelCount, QStringLiteral("{ut "));
    // There are as many entries as names, so no filler is called for here.
    case kSoftPanelSalvoLabels: return BuildNames(names, 0xEC, static_cast<int>(names.size()), QString());
    default: return {};
    }
}

QByteArray BuildSortTable(const std::vector<qint16>& order, uint8_t code, int entries) {
    Message m(code);
    // A short order is filled up and a long one cut, so the table has exactly the given number of
    // entries.
    for (int i = 0; i < entries; ++i)
        m.pair(i < static_cast<int>(order.size()) ? order[static_cast<size_t>(i)] : kSortFiller);
    return m.closeRawSum();
}

QByteArray BuildSortTableOfType(const std::vector<qint16>& order, int tableType) {
    switch (tableType) {
    case kSoftPanelSourceLabels: return BuildSortTable(order, 0xEF, kSaldinChannelCount);
    case kSoftPanelDestinationLabels: return BuildSortTable(order, 0xEE, kSaldinChannelCount);
    case kSoftPanelSalvoLabels: return BuildSortTable(order, 0xED, static_cast<int>(order.size()));
    default: return {};
    }
}

QByteArray BuildSalvoCount(const StatePicture& s) {
    const qint64 events = s.SalvoEventCountUpload;
    // Splits the total as DecodeSaldinSalvoCount puts it together: 522 gives 2 and 10. Integer
    // division rounds toward zero, so -5 / 256 would be 0 and hide the sign; the fixed -1 keeps
    // the high part negative, with a low part of 251 for -5.
    const qint64 high = events >= 0 ? events / 256 : -1;
    return Message(0xE9).pair(high).pair(events - 256 * high).pair(s.SalvoCountUpload).closeValueSum();
}

// The salvo keys in display order: the key of each salvo's first uploaded event.
QByteArray BuildSalvoKeys(const StatePicture& s) {
    Message m(0xE8);
    for (int i = 0; i < s.SalvoCountUpload; ++i) {
        // SalvoSortOrder must have at least SalvoCountUpload entries, or checkedAt ends the build.
        const qint16 salvo = checkedAt(s.SalvoSortOrder, i);
        const auto found = std::find_if(s.SalvoEventUpload.begin(), s.SalvoEventUpload.end(),
                                        [salvo](const SalvoEvent& e) { return e.SalvoIndex == salvo; });
        // A salvo in the display order without an uploaded event has no key to send. The error
        // ends the caller's work too, so SendSaldinSalvoEvents hands over nothing beyond the salvo
        // count.
        if (found == s.SalvoEventUpload.end()) RaiseRuntimeError(kErrSubscript);
        m.pair(found->SalvoKey);
    }
    return m.closeValueSum();
}

QByteArray BuildSalvoEvents(const StatePicture& s) {
    Message m(0xEB);
    // One frame takes at most 500 events; a count of zero or less gives a frame without events.
    const qint64 n = std::min<qint64>(s.SalvoEventCountUpload, kEventsPerMessage);
    for (qint64 k = 0; k < n; ++k) {
        const SalvoEvent& e = checkedAt(s.SalvoEventUpload, k);
        // The six pairs stand in the order in which DecodeSaldinSalvoEvents reads them, v[0] to
        // v[5].
        m.pair(e.SalvoIndex).pair(e.SalvoKey).pair(e.EventWord1).pair(e.EventWord2).pair(e.EventWord3);
        // EventByte1 fills the low four bits and EventByte2 the next four: 3 and 5 give 5 * 16 + 3
        // = 83.
        m.pair(e.EventByte2 * 16 + e.EventByte1);
    }
    return m.closeValueSum();
}

// ---- Commands ------------------------------------------------------------------------

SaldinCommand NamesCommand(SaldinLinkState& state, const QByteArray& frame, int tableType, int pauseMs) {
    // The frame is sent, given time to be stored, and then asked for again, in that order; asking
    // before the pause could reach the switcher while it is still busy with the table. Salvo names
    // are not asked for here, because the last command of SendSaldinSalvoEvents asks for the
    // salvos as a whole.
    return Command(QStringLiteral("Alpha Table"), QStringLiteral("Error Sending Alpha Table"), true,
                   [&state, frame, tableType, pauseMs](Model& model, Ports& io) {
                       Transmit(model, io, state, frame, Echo::Reported);
                       Pause(io, pauseMs);
                       if (tableType == kSoftPanelSourceLabels) AskBack(model, io, RequestWordFor(1, {reqInputAlphas}));
                       if (tableType == kSoftPanelDestinationLabels)
                           AskBack(model, io, RequestWordFor(1, {reqOutputAlphas}));
                   });
}

// For frames that need neither a pause nor a question afterwards: sort tables, salvo keys and
// salvo runs.
SaldinCommand TakenCommand(SaldinLinkState& state, const QString& name, const QString& failure,
                           const QByteArray& frame) {
    return Command(name, failure, true,
                   [&state, frame](Model& model, Ports& io) { Transmit(model, io, state, frame, Echo::Taken); });
}

// Hands over the display order of a table type (nothing for another type).
void HandSortTable(Model& model, Ports& io, SaldinLinkState& state, const std::vector<qint16>& order, int tableType) {
    // With a trap of its own, a sort table that cannot be built does not stop
    // SendSaldinSalvoEvents from handing over the events and names that follow.
    trap(io.log, QStringLiteral("Error Sending Alpha Table"), kCommandErrorCategory, [&] {
        const QByteArray frame = BuildSortTableOfType(order, tableType);
        if (frame.isEmpty()) return;
        state.outbox.Hand(
            model, io,
            TakenCommand(state, QStringLiteral("Sort Table"), QStringLiteral("Error Sending Alpha Table"), frame));
    });
}

}  // namespace

// ---- Requests and polls ---------------------------------------------------------------

void SendSaldinInfoRequest(Model& model, Ports& io) {
    trap(io.log, QStringLiteral("Error Sending Info Request"), kCommandErrorCategory, [&] {
        const QByteArray request(1, static_cast<char>(msgFullStateRequest));
        io.switcher.SendToSwitcher(request);
        io.switcher.SendToSwitcher(request);
        // Marks the family's whole set of tables as awaited, replacing what was set before. The
        // decoders clear their bits as the tables arrive, and a bit left standing leads to another
        // request.
        model.requests.InfoRequestMask.word(1) = kSaldinRequestWord1;
        ReloadRequestCountdown(model);
    });
}

void SendSaldinPoll(Model&, Ports& io) { io.switcher.SendToSwitcher(QByteArray(1, static_cast<char>(msgPoll))); }

// ---- Takes and salvos -----------------------------------------------------------------

bool SaldinTakeFits(int input, int output) {
    return input >= 0 && input < kSaldinChannelCount && output >= 0 && output < kSaldinChannelCount;
}

void SendSaldinTake(Model& model, Ports& io, SaldinLinkState& state, int input, int output, int command) {
    const QString failure = QStringLiteral("Error Sending Take");
    trap(io.log, failure, kCommandErrorCategory, [&] {
        // Sums, priority takes, turn-offs, relays and optos have no Saldin form.
        if ((command & 0x7F) != opTake) return;
        // Raised before the frame is built, so a take out of range is logged and nothing reaches
        // the outbox.
        if (!SaldinTakeFits(input, output)) RaiseRuntimeError(kErrSubscript);
        // The output goes out as two bytes in base 16 and the input as a pair: output 21 gives 1
        // and 5. The check byte comes from the input alone, so input 7 closes the frame with 7.
        const QByteArray frame = Message(0xFE).byte(output / 16).byte(output % 16).pair(input).closeWith(input & 0x7F);
        state.outbox.Hand(model, io,
                          Command(QStringLiteral("Take"), failure, true, [&state, frame](Model& m, Ports& p) {
                              Transmit(m, p, state, frame, Echo::Reported);
                          }));
    });
}

void SendSaldinSalvoExecute(Model& model, Ports& io, SaldinLinkState& state, int salvo) {
    const QString failure = QStringLiteral("Error Sending Salvo Execute");
    trap(io.log, failure, kCommandErrorCategory, [&] {
        // Salvo 200, for example, is sent as a pair with the check byte 200 & 0x7F = 72.
        if (salvo < 0 || salvo > kLargestSalvo) RaiseRuntimeError(kErrOverflow);
        // The check byte keeps the salvo number's low 7 bits: with bit 7 it
        // would be read as a command (or, for 255, the end) byte.
        const QByteArray frame = Message(0xE7).pair(salvo).closeWith(salvo & 0x7F);
        state.outbox.Hand(model, io, TakenCommand(state, QStringLiteral("Salvo Execute"), failure, frame));
    });
}

// ---- Table uploads ---------------------------------------------------------------------

void SendSaldinAlphaTable(Model& model, Ports& io, SaldinLinkState& state, const std::vector<QString>& names,
                          int tableType) {
    trap(io.log, QStringLiteral("Error Sending Alpha Table"), kCommandErrorCategory, [&] {
        const QByteArray frame = BuildNamesOfType(names, tableType);
        // An empty frame means a table type without a names message; nothing is sent and no error
        // is written.
        if (frame.isEmpty()) return;
        state.outbox.Hand(model, io, NamesCommand(state, frame, tableType, kPauseMs));
    });
}

void SendSaldinSortTable(Model& model, Ports& io, SaldinLinkState& state, const std::vector<qint16>& order,
                         int tableType) {
    HandSortTable(model, io, state, order, tableType);
}

void SendSaldinInhibitMap(Model& model, Ports& io, SaldinLinkState& state, const std::vector<QByteArray>& maps) {
    const QString failure = QStringLiteral("Error Sending Inhibit Map");
    trap(io.log, failure, kCommandErrorCategory, [&] {
        // Rows beyond the switcher's channels are ignored; fewer rows give a shorter frame.
        const int rows = std::min<int>(static_cast<int>(maps.size()), kSaldinChannelCount);
        Message m(0xF7);
        for (int r = 0; r < rows; ++r) {
            const QByteArray& row = maps[static_cast<size_t>(r)];
            // Packs a row of 32 characters into four values, the first character of each group of
            // eight in bit 0. A group of 10100000 gives 1 + 4 = 5.
            for (int k = 0; k < kInhibitBytesPerRow; ++k) {
                int value = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const qsizetype at = 8 * k + bit;
                    // A row that ends early counts as zeros from there on, and the next line
                    // passes over characters that are not digits.
                    const char c = at < row.size() ? row[at] : '0';
                    if (c >= '0' && c <= '9') value += (c - '0') << bit;
                }
                m.pair(ByteValue(value));
            }
        }
        const QByteArray frame = m.closeValueSum();
        // Only a whole table has the form the switcher reports.
        const Echo echo = rows == kSaldinChannelCount ? Echo::Reported : Echo::Taken;
        state.outbox.Hand(
            model, io,
            Command(QStringLiteral("Inhibit Map"), failure, true, [&state, frame, echo](Model& mo, Ports& p) {
                Transmit(mo, p, state, frame, echo);
                // The pause comes before the question so that the switcher has stored the map when
                // it is asked for it.
                Pause(p, kPauseMs);
                AskBack(mo, p, RequestWordFor(1, {reqInhibits}));
            }));
    });
}

void SendSaldinLinks(Model& model, Ports& io, SaldinLinkState& state, const std::vector<qint16>& links, int tableType) {
    // Source and destination links travel in one frame but come in two calls. The source call only
    // keeps its list; the call with another table type sends both, so the source call must come
    // first. The list is not cleared here, so a later destination call uses it again.
    if (tableType == kSoftPanelSourceLabels) {
        state.sourceLinksToSend = links;
        return;
    }
    // No trap surrounds this function's building steps, so this error and those from checkedAt
    // below reach the caller.
    if (!state.sourceLinksToSend) RaiseRuntimeError(kErrSubscript);
    const std::vector<qint16>& sources = *state.sourceLinksToSend;
    std::array<int, 4> words{};  // destination words 0 and 1, source words 0 and 1
    for (int w = 0; w < 2; ++w) {
        for (int b = 0; b < kPairsPerLinkWord; ++b) {
            // Each bit stands for a pair of neighbouring channels and is taken from the even one:
            // word 1, bit 3 looks at channel 16 + 6 = 22. A link there on the destination side
            // adds 8 to words[1], on the source side to words[3].
            const int channel = 2 * kPairsPerLinkWord * w + 2 * b;
            if (checkedAt(links, channel) > 0) words[static_cast<size_t>(w)] |= 1 << b;
            if (checkedAt(sources, channel) > 0) words[static_cast<size_t>(w + 2)] |= 1 << b;
        }
    }
    Message m(0xFA);
    for (int w : words) m.pair(w);
    const QByteArray frame = m.closeValueSum();
    state.outbox.Hand(model, io,
                      Command(QStringLiteral("Links"), QStringLiteral("Error Sending Links"), true,
                              [&state, frame](Model& mo, Ports& p) {
                                  Transmit(mo, p, state, frame, Echo::Reported);
                                  // One frame changed both sides, so both request bits are asked
                                  // for together.
                                  AskBack(mo, p, RequestWordFor(1, {reqInputLinks, reqOutputLinks}));
                              }));
}

void SendSaldinButtons(Model& model, Ports& io, SaldinLinkState& state) {
    const QString failure = QStringLiteral("Error Sending Buttons");
    trap(io.log, failure, kCommandErrorCategory, [&] {
        const StatePicture& s = model.state;
        Message m(0xFD);
        // Reads the upload tables, not the ones DecodeSaldinButtons fills, but in that decoder's
        // order: template numbers by output, then rows by template. Of each row only the first
        // input is sent.
        for (int o = 0; o < s.OutputCount; ++o) m.pair(checkedAt(s.TemplateNumbersUpload, o));
        for (int t = 0; t < kSaldinTemplateCount; ++t)
            for (int r = 0; r < kSaldinRowCount; ++r)
                m.pair(checkedAt(checkedAt(s.ButtonTableUpload, t), r).RowInputs[0]);
        const QByteArray frame = m.closeValueSum();
        state.outbox.Hand(model, io,
                          Command(QStringLiteral("Buttons"), failure, true, [&state, frame](Model& mo, Ports& p) {
                              Transmit(mo, p, state, frame, Echo::Reported);
                              Pause(p, kPauseMs);
                              AskBack(mo, p, RequestWordFor(1, {reqButtons}));
                          }));
    });
}

void SendSaldinSalvoCount(Model& model, Ports& io, SaldinLinkState& state) {
    const QString failure = QStringLiteral("Error Sending Salvo Count");
    trap(io.log, failure, kCommandErrorCategory, [&] {
        // Built before the hand-over, so a count that cannot be encoded is logged and no command
        // is queued.
        const QByteArray frame = BuildSalvoCount(model.state);
        state.outbox.Hand(model, io,
                          Command(QStringLiteral("Salvo Count"), failure, true, [&state, frame](Model& mo, Ports& p) {
                              Transmit(mo, p, state, frame, Echo::Reported);
                          }));
    });
}

void SendSaldinSalvoEvents(Model& model, Ports& io, SaldinLinkState& state) {
    const QString failure = QStringLiteral("Error Sending Salvo Events");
    trap(io.log, failure, kCommandErrorCategory, [&] {
        const StatePicture& s = model.state;
        // The order of the steps matters: count, keys, display order, events, names, and last the
        // request for the salvos. A simulated switcher's report of the count sets SalvoCount,
        // which the names decoder needs for its table size and length test.
        SendSaldinSalvoCount(model, io, state);
        // Built after the count has been handed over; a failure here leaves the count in the
        // outbox and drops the rest.
        const QByteArray keys = BuildSalvoKeys(s);
        state.outbox.Hand(model, io, TakenCommand(state, QStringLiteral("Salvo Keys"), failure, keys));
        HandSortTable(model, io, state, s.SalvoSortOrder, kSoftPanelSalvoLabels);

        // One frame serves both events commands below, each holding its own copy.
        const QByteArray events = BuildSalvoEvents(s);
        // The events follow the display order at once; the simulated
        // switcher reports them after the names, as it downloads salvos.
        state.outbox.Hand(
            model, io, Command(QStringLiteral("Salvo Events"), failure, false, [&state, events](Model& mo, Ports& p) {
                Transmit(mo, p, state, events, Echo::Taken);
                Pause(p, kPauseMs);
            }));
        // The inner trap keeps a failure with the names from stopping the last command, which asks
        // the switcher for the salvos.
        trap(io.log, QStringLiteral("Error Sending Alpha Table"), kCommandErrorCategory, [&] {
            state.outbox.Hand(model, io,
                              NamesCommand(state, BuildNamesOfType(s.SalvoLabels, kSoftPanelSalvoLabels),
                                           kSoftPanelSalvoLabels, kPauseMs));
        });
        state.outbox.Hand(
            model, io, Command(QStringLiteral("Salvo Events"), failure, false, [&state, events](Model& mo, Ports& p) {
                // In demo mode the events are sent a second time, now to be reported:
                // DecodeSaldinSalvoEvents needs the names and display order that the names command
                // has just brought in. A real switcher got the events earlier, so for it this
                // command only pauses and asks.
                if (mo.settings.DemoMode) Transmit(mo, p, state, events, Echo::Reported);
                Pause(p, kPauseMs);
                AskBack(mo, p, RequestWordFor(1, {reqSalvos}));
            }));
    });
}

void SendSaldinPortMap(Model& model, Ports& io, SaldinLinkState& state) {
    const QString failure = QStringLiteral("Error Sending Port Map");
    trap(io.log, failure, kCommandErrorCategory, [&] {
        const StatePicture& s = model.state;
        const SlotRecord& config = s.SaldinSlotConfig;
        // The port map draws on two records: outputs and port types come from the slot
        // configuration, the active flags from slot 0 of the first frame. Without a frame in the
        // table checkedAt ends the build.
        const SlotRecord& card = checkedAt(s.FrameTable, 0).Slot[0];
        Message m(0xF0);
        // The address is the outer loop, so the frame lists address 0 of every port before address
        // 1 of any.
        for (int address = 0; address < kSaldinAddressesPerPort; ++address)
            for (int p = 0; p < kSaldinPortCount; ++p)
                m.pair(checkedAt(config.Port[static_cast<size_t>(p)].Device, address).Output);
        // Sixteen ports go into two values of eight bits, port 8 * n + i in bit i of value n. Port
        // 11 is bit 3 of the second value and adds 8 to it.
        for (int n = 0; n < 2; ++n) {
            int types = 0;
            for (int i = 0; i < 8; ++i)
                if (config.Port[static_cast<size_t>(8 * n + i)].PortType == kSaldinPortTypeXY) types |= 1 << i;
            m.pair(types);
        }
        for (int n = 0; n < 2; ++n) {
            int active = 0;
            // The same bit layout as for the types, here set for a State other than zero. Both
            // type values come before both active values in the frame.
            for (int i = 0; i < 8; ++i)
                if (card.Port[static_cast<size_t>(8 * n + i)].State != 0) active |= 1 << i;
            m.pair(active);
        }
        const QByteArray frame = m.closeValueSum();
        state.outbox.Hand(model, io,
                          Command(QStringLiteral("Port Map"), failure, true, [&state, frame](Model& mo, Ports& p) {
                              Transmit(mo, p, state, frame, Echo::Reported);
                          }));
    });
}
