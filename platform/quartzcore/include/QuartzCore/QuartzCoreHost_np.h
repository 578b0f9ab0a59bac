// QuartzCore's host hooks: what the process that hosts the platform (a
// device host, a test) changes in QuartzCore, so that code probing the
// process finds what such a process of the phone would offer.
#pragma once

// Whether NSClassFromString("CAFilter") / objc_getClass finds the class.
// False unregisters the name (existing filters stay valid and keep
// working); true registers it again. Available by default.
void CAFilterSetAvailable_np(bool available);
