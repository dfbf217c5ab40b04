// Resource identifiers of Setup.exe.
#pragma once
#define IDI_SETUP 1
#define IDR_BACKGROUND 101   // background window, 1024 x 768
#define IDR_SIDE162 102      // wizards' side picture, 162 x 311
#define IDR_SIDE161 103      // maintenance window's side picture, 161 x 311
#define IDR_QUESTION 104     // quit dialogs' icon, 33 x 33
#define IDR_SMALL 105        // the maintenance window's small pictures
#define IDR_CLIP_COPY 106    // own looping clips, where the system's stock
#define IDR_CLIP_DELETE 107  // clips are placeholders
// The program's version: the version resource's, and the log's.
#define SETUP_VERSION_TEXT "1.0.0.0"
