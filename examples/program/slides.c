/* Two pictures in turn on the HIRES screen, a key between them.

   The pictures come packed by klimp-pack (lines.s and gradient.s) and
   klimp_unpack (klimp.s) rebuilds each at the address its header names,
   the screen's. build.sh makes them all and the TAP file. */
#include <conio.h>

#include "klimp.h"

extern const unsigned char lines[];
extern const unsigned char gradient[];

/* A serial attribute in the last cell of the text screen switches the
   display to HIRES from there on, and it stays so, frame after frame. */
#define LAST_TEXT_CELL (*(volatile unsigned char *)0xBFDF)
#define HIRES_50HZ 30

int main(void) {
  LAST_TEXT_CELL = HIRES_50HZ;
  for (;;) {
    klimp_unpack(lines);
    cgetc();
    klimp_unpack(gradient);
    cgetc();
  }
  return 0;
}
