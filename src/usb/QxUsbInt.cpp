#include "QxUsbInt.h"
// Placeholder; replaced by the real library.
int OpenDeviceX(int) { return -1; }
int CloseDevice(int) { return 0; }
int GetPrinterInternalID(int) { return 0; }
int uWrite(int, int, const unsigned char *, int) { return -1; }
int uRead(int, int, unsigned char *, int) { return -1; }
int GetSpecStatus(int, unsigned char *, int, int *) { return 0; }
int SendSpecCommand(int, int) { return 0; }
int SetUSBTimeouts(int, int, int) { return 0; }
