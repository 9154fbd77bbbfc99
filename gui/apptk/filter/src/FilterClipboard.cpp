// The clipboard copy of a filter subtree, with a bounded retry while the clipboard is
// locked by another client.
#include "apptk/FilterClipboard.h"

#include <Xm/CutPaste.h>
#include <Xm/Xm.h>
#include <time.h>

#include <functional>

#include "apptk/FilterExchange.h"

namespace {

// Runs a clipboard step until it succeeds, at most kClipboardTries times.
int with_retry(const std::function<int()>& step) {
    // Starting from the locked value means that a step that never ran is reported as locked, not
    // as done.
    int status = ClipboardLocked;
    for (int tries = 0; tries < kClipboardTries; ++tries) {
        status = step();
        // Only a locked clipboard is worth another try; success and other failures go back to the
        // caller at once.
        if (status != ClipboardLocked) break;
        // The pause is held wholly in nanoseconds, so kClipboardRetryMs must stay below 1000: 50
        // ms gives 50000000, while 1000 ms would reach the limit nanosleep accepts.
        timespec pause{0, kClipboardRetryMs * 1000000L};
        nanosleep(&pause, nullptr);
    }
    return status;
}

}  // namespace

// Returns 1 on success and 0 on failure; why is written only on failure.
int filter_copy_to_clipboard(Widget w, const CMISFilterTreeNode* node, std::string& why) {
    if (!w || !node || !XtIsRealized(w)) {
        why = "nothing to copy";
        return 0;
    }
    BitStream bytes;
    // Packing comes before the clipboard is opened, so a failure here leaves no started copy to
    // cancel.
    if (!filter_pack(bytes, node)) {
        why = "the subtree does not fit in memory";
        return 0;
    }
    Display* d = XtDisplay(w);
    Window win = XtWindow(w);
    XmString label = XmStringCreateLocalized(const_cast<char*>("CMISFILTER"));
    long item = 0;
    int status = with_retry(
        [&] { return XmClipboardStartCopy(d, win, label, XtLastTimestampProcessed(d), nullptr, nullptr, &item); });
    // Freed before the status is looked at, so both outcomes release the label.
    XmStringFree(label);
    if (status != ClipboardSuccess) {
        why = "the clipboard is locked by another program";
        return 0;
    }
    long data = 0;
    // The length is passed explicitly because the packed bytes are binary and may contain zeros.
    status = with_retry([&] {
        return XmClipboardCopy(d, win, item, const_cast<char*>(node->get_clipboard_format()),
                               const_cast<char*>(bytes.data()), static_cast<unsigned long>(bytes.length()), 0, &data);
    });
    if (status != ClipboardSuccess) {
        // The start succeeded, so the open copy has to be withdrawn before leaving.
        XmClipboardCancelCopy(d, win, item);
        why = "the clipboard is locked by another program";
        return 0;
    }
    // Motif holds the data in temporary storage until this call places it on the clipboard.
    status = with_retry([&] { return XmClipboardEndCopy(d, win, item); });
    if (status != ClipboardSuccess) {
        why = "the clipboard is locked by another program";
        return 0;
    }
    return 1;
}
