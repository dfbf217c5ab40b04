// The image's load configuration, which the linker points the PE header at
// when this symbol is present. Only DependentLoadFlags is set: Windows 10
// 1607 and later then resolve the image's static imports from System32 alone,
// so a DLL of the same name planted beside the program (a Downloads folder)
// is never loaded before WinMain can restrict the search. Older systems
// ignore it; the program loads every DLL that is not a KnownDLL at run time.
#include <windows.h>

#include <stddef.h>

#ifdef _WIN64
typedef IMAGE_LOAD_CONFIG_DIRECTORY64 LoadConfig;
#define LOAD_CONFIG_SIZE sizeof(LoadConfig)
#else
typedef IMAGE_LOAD_CONFIG_DIRECTORY32 LoadConfig;
// Without the SafeSEH fields: an empty handler table would read as "no
// handler is valid" to a strict loader.
#define LOAD_CONFIG_SIZE offsetof(LoadConfig, SEHandlerTable)
#endif

// The field after CSDVersion, named Reserved1 in older headers.
__attribute__((used)) const LoadConfig _load_config_used = {.Size = LOAD_CONFIG_SIZE,
                                                             .Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32};
