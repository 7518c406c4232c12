/* Forced into every layer of the library that must not use libusb: only
   device/ watches USB. Including <libusb.h> there fails on these names. */
#pragma GCC poison libusb_init libusb_exit libusb_get_device_list
