#pragma once
// The request-status window's logic without its widgets: which request each
// of its tick boxes stands for, the refresh from the outstanding request
// words, and the send of a ticked set.
//
// The window owns InfoRequestFormOpen and the words it last showed
// (RequestMasks::ShownRequestMask); while it is open the poll cycle
// calls its refresh (ServerContext::UpdateRequestStatus) whenever the
// outstanding words differ from those.
#include <QString>
#include <QtGlobal>
#include <vector>

#include "model/request_masks.h"

struct Model;
struct Ports;
class RequestRules;

// One tick box: its request code, caption, word (1..5) and bit.
struct RequestStatusBox {
    int code;
    QString caption;
    int word;
    int bit;
};

// The boxes in window order: one for each code of the request-code table
// with a caption (model/request_masks.h), so codes 0 to 43, 45 to 57, 90,
// 91, 100 to 106, 200, 202, 205 and 210.
const std::vector<RequestStatusBox>& RequestStatusBoxes();

// The number of boxes before the first code at or after `code`.
constexpr int RequestBoxesBefore(int code) {
    int boxes = 0;
    for (const RequestCodeInfo& info : kRequestCodes)
        if (info.caption && info.code < code) ++boxes;
    return boxes;
}
inline constexpr int kRequestStatusBoxCount = RequestBoxesBefore(kRequestCodeLimit);
// Boxes from this one on (the codes of words 4 and 5) are asked for with the
// advanced request.
inline constexpr int kFirstAdvancedRequestBox = RequestBoxesBefore(FirstRequestCode(4));
// The "Password" box: it can be unticked while editing, never newly ticked.
inline constexpr int kPasswordRequestBox = RequestBoxesBefore(reqPassword);
static_assert(FindRequestCode(reqPassword)->caption != nullptr, "the password request has a box");

// Whether box's request is outstanding in masks.
bool RequestBoxTicked(const RequestMasks& masks, int box);

// Whether the family's own requests can ask for box's code; boxes that are
// not offered stay disabled while editing and are never sent.
bool RequestBoxOffered(const RequestRules& rules, int box);

// The window opens: InfoRequestFormOpen. It closes: InfoRequestFormOpen
// false and the shown words 0.
void OpenRequestStatus(Model& model);
void CloseRequestStatus(Model& model);
// Copies the outstanding words into the shown words (after a refresh).
void TakeRequestSnapshot(RequestMasks& masks);

// Sends the ticked set (ticked[box], kRequestStatusBoxCount entries) as the
// new outstanding set through the configured family: all five outstanding
// words are cleared; the ticks of the offered boxes 0 to 56 go out as the
// family's information request (words 1 to 3, parameters 0x3FFF and 0), and
// the ticked offered boxes from 57 on that pass their version gates as its
// advanced request (when there is one). The sends mark what they ask for as
// outstanding. Gates: codes 90 and 91 need a switcher version later than
// "01.00.9999" and a family that lists them; the others from 57 on a
// version later than "01.00.9999". In demonstration mode nothing is sent:
// the simulated switcher holds everything already.
// Failure: "Error Determining Info Request" / "Display Error"; what was done
// before it stays done, and the result is false.
bool SendRequestStatus(Model& model, Ports& io, const std::vector<bool>& ticked);
