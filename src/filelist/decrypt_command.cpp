// The Decrypt command: the selected containers become plain files in the source folder.
//
// NEXT STEP: not written yet. The button is wired to this handler, which for now shows nothing
// and changes nothing. When it is written it ends with showFreeSpace().

#include "cryptography.h"

void TCryptography::DecryptClick(vcl::TObject*) {}
