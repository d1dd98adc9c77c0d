/* The reference for bench/headless/headless_scan.sh: a process that only
 * enumerates the HID devices through hidapi and prints how many it found. */
#include <hidapi/hidapi.h>
#include <stdio.h>

int main(void) {
  if (hid_init() != 0) return 1;
  int count = 0;
  struct hid_device_info* list = hid_enumerate(0, 0);
  for (struct hid_device_info* d = list; d; d = d->next) ++count;
  hid_free_enumeration(list);
  hid_exit();
  printf("%d\n", count);
  return 0;
}
