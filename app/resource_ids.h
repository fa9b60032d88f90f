/* The window's resource ids, shared by the C++ shell and the Windows resource script
   (kelmira.rc), so preprocessor definitions only. */
#pragma once

#define KELMIRA_TITLE_STRING 103
#define KELMIRA_CLASS_NAME_STRING 109
#define KELMIRA_MENU 109
#define KELMIRA_ACCELERATORS 109
#define KELMIRA_LARGE_ICON 107
#define KELMIRA_SMALL_ICON 108
#define KELMIRA_IGNORED_COMMAND 104
#define KELMIRA_EXIT_COMMAND 105
