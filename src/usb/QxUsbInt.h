#ifndef QXUSBINT_H
#define QXUSBINT_H
/*
 * QxUsbInt: the USB interface library of VELTAR kiosk printers.
 *
 * Eight C functions, the only way the program reaches a USB printer.
 *
 * Devices are numbered 0 to 7. Two backends serve the numbers:
 *  - libusb-1.0 (default): every USB interface of class 7 (printer) on the
 *    system, in a stable order (bus number, then port path, then interface
 *    number); device n is the n-th of them.
 *  - virtual: when the environment variable VELTAR_VIRTUAL_USB names a
 *    directory, device n is the virtual printer listening on the Unix socket
 *    "<dir>/usb<n>" (see docs/usb-protocol.md); libusb is then not used.
 *
 * Handles are positive 32-bit integers; -1 is never a valid handle.
 *
 * Thread safety: every function may be called from any thread. Calls on
 * different handles run in parallel; calls on one handle are serialised, so a
 * uRead in progress delays a GetSpecStatus on the same handle until it returns.
 * CloseDevice is the exception: it returns at once, also while another thread
 * is in a call on the handle. That call then gives up at once (a libusb
 * transfer in flight is cancelled) and the device is released when it
 * returns; calls still waiting for the handle fail.
 *
 * Errors: no function throws or prints. Failures are the results named below.
 */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QXUSB_API __attribute__((visibility("default")))
#else
#define QXUSB_API
#endif

/* Opens device n (0..7). Returns its handle, or -1 when the device is absent,
 * already open (by this or another process), or cannot be opened. */
QXUSB_API int OpenDeviceX(int deviceNumber);

/* Closes the handle without waiting for a call in progress on it (see above).
 * Returns 1 when a handle was closed, 0 otherwise (-1 and unknown handles are
 * accepted and ignored). */
QXUSB_API int CloseDevice(int handle);

/* An identifier of the device behind the handle (USB: vendor id << 16 | product
 * id; virtual: the printer's configured id). 0 for an unknown handle. */
QXUSB_API int GetPrinterInternalID(int handle);

/* Writes count bytes to the printer (pipe 0: the bulk OUT endpoint).
 * Returns the number of bytes written (count on success), or -1 on failure. */
QXUSB_API int uWrite(int handle, int pipe, const unsigned char *data, int count);

/* Reads what the printer has for the host (pipe 1: the bulk IN endpoint), at
 * most count bytes, waiting at most the read time-out for the first data.
 * Returns the number of bytes read; 0 when nothing came in time; -1 on failure. */
QXUSB_API int uRead(int handle, int pipe, unsigned char *buffer, int count);

/* Asks the printer for its four status bytes, waiting at most the read
 * time-out (SetUSBTimeouts) for them. On success returns non-zero,
 * fills buffer[0..3] (length must be at least 4) and sets *count to 4.
 * Returns 0 on failure (*count is then 0). */
QXUSB_API int GetSpecStatus(int handle, unsigned char *buffer, int length, int *count);

/* Sends a special command: 0xC0 resets the printer, 0xC1 clears its error.
 * Returns non-zero on success, 0 on failure or for an unknown code. */
QXUSB_API int SendSpecCommand(int handle, int code);

/* Sets the handle's time-outs: writes may take writeTimeoutSeconds seconds,
 * reads wait readTimeoutMs milliseconds for the first data. Defaults after
 * OpenDeviceX: 5 s and 3000 ms. Returns 1 for a known handle, else 0. */
QXUSB_API int SetUSBTimeouts(int handle, int writeTimeoutSeconds, int readTimeoutMs);

#ifdef __cplusplus
}
#endif

#endif /* QXUSBINT_H */
