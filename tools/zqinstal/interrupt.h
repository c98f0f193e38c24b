// Ctrl-C. The host ends at once, as a kill would end it: a session under way stays recorded in
// the library, and the next command that opens the library repairs it. One sentence says so.
#pragma once

void InstallInterruptHandler();
// Whether a modification session is open, which changes what Ctrl-C is told to mean.
void SetSessionUnderWay(bool bUnderWay);
