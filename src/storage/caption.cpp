#include "storage/caption.h"

// Provisional: replaced by the caption builder.
void LabelMainWindow(ServerContext&, int) {}
