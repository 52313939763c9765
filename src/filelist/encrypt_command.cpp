// The Encrypt command: the selected source files become containers in the secure folder.
//
// NEXT STEP: not written yet. The button is wired to this handler, which for now shows nothing
// and changes nothing. When it is written it reuses freeSpaceCaption (free_space.h) with
// kEncryptUnitStep for the label after each file.

#include "cryptography.h"

void TCryptography::EncrypClick(vcl::TObject*) {}
