// The window's icons, drawn by app/icons/make_icons.py and built into the program.
#pragma once

typedef struct _GList GList;

namespace kelmira {

// GTK main thread. Returns a new list of new pixbufs (icon 107, the large one, then icon
// 108, the small one) for gtk_window_set_icon_list; the caller frees it with
// g_list_free_full(list, g_object_unref). Icons that cannot be decoded are left out.
GList* LoadWindowIcons();

}  // namespace kelmira
