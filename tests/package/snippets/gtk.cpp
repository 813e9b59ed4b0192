// What the GTK lines assume: GTK's own header, which a GTK host has.
#include <gtk/gtk.h>

//@quitting
