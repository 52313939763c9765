#pragma once
// Where the temporary work file lives and how its name is made. The only writers of tempDir and
// tempFile.

namespace pellix {

// Sets tempDir from the system folder the registry names ("<SystemRoot>\Temp\"), or falls back
// to "C:\Temp\", creating it when missing; then makes a work file name. Throws pellix::Exception
// "Cannot create C:\Temp\ directory." when the fallback folder cannot be had.
void prepareTempLocation();

// Sets tempFile to tempDir + a fresh name from the template "CDXXXXXX". The file is created
// there at once, exclusively, never through a link, readable and writable by its owner only, so
// that nobody can take the name or point it elsewhere before the program writes to it. When no
// file can be created there (the folder is missing), the name is still made, and the first
// writer's open reports the failure.
void makeTempFileName();

// Removes the work file tempFile names, if it is there. It holds nothing of use between two
// commands (each makes a fresh one before it writes), so it goes whenever the program ends or its
// window closes; the process's exit removes it too, once a work file was made.
void removeWorkFile();

}  // namespace pellix
