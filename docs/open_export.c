/* Opens a file written by `pavisto export kemar.sofa` with libmysofa and
 * looks up the listener's right side, as a renderer would.
 * Build: cc open_export.c $(pkg-config --cflags --libs libmysofa) */
#include <mysofa.h>
#include <stdio.h>

int main(void) {
  int err = 0, n = 0;
  struct MYSOFA_EASY *sofa = mysofa_open_no_norm("kemar.sofa", 44100, &n, &err);
  if (!sofa) {
    fprintf(stderr, "libmysofa error %d\n", err);
    return 1;
  }
  float c[3] = {270, 0, 1.4f}; /* SOFA azimuth 270: the listener's right */
  mysofa_s2c(c);
  float left[100], right[100], dl, dr;
  mysofa_getfilter_float(sofa, c[0], c[1], c[2], left, right, &dl, &dr);
  printf("%d directions, %d taps; right side: delay left %g, right %g samples\n",
         (int)sofa->hrtf->M, n, dl, dr);
  printf("first taps left %g %g %g, right %g %g %g\n", left[0], left[1], left[2], right[0],
         right[1], right[2]);
  mysofa_close(sofa);
  return 0;
}
