// The OK and Cancel buttons every dialog of the program has, under their control ids.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>

namespace quellaris {

// OK (id 1, the default button) and, unless left out, Cancel (id 2), wired to the dialog's accept
// and reject.
QDialogButtonBox* MakeDialogButtons(QDialog* dialog, bool withCancel = true);

}  // namespace quellaris
