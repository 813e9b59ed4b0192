#pragma once

/// Everything that a host needs.
///
/// Unless an operation says otherwise, these hold for all the interfaces:
///
/// - Any thread may call it, and several at once. It throws nothing.
/// - It reports failure as false, 0 or an empty text, and the log says why. A null text is the empty text.
/// - If it asks the server, it blocks until the answer comes or its time limit passes. It first starts the
///   server if none runs, which can add as much again; a server found frozen is replaced and asked once more.
/// - `int Get...(wchar_t* buffer, int size)` copies a text, terminated and cut to `size` - 1 characters,
///   fills the rest of the buffer with zeros and returns the length copied. With a null buffer it returns the
///   whole length, so a buffer needs one character more than that.
/// - A pointer that is returned, or stored through a reference, is the caller's to free with delete[].

#include <Kestrova/SSOServices/ISSOClient.h>
#include <Kestrova/SSOServices/ISSOClientFactory.h>
#include <Kestrova/SSOServices/ISSOClientModule.h>
#include <Kestrova/SSOServices/ISSOClientPrivate.h>
#include <Kestrova/SSOServices/ISSOClientUI.h>
#include <Kestrova/SSOServices/ISSOLogger.h>
#include <Kestrova/SSOServices/ISSOServerManager.h>

#include <memory>

#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

/// The library's only export. It has C linkage so that dlsym finds it under this name.
extern "C" __attribute__((visibility("default"))) std::shared_ptr<Kestrova::SSOServices::ISSOClientFactory>
GetSSOClientFactory();

#ifdef __clang__
#pragma clang diagnostic pop
#endif
