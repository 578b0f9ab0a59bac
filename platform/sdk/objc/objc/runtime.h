// The object runtime's C functions: classes by name, method tables and
// instances.
#pragma once

#include <objc/objc.h>

#include <stddef.h>

typedef struct objc_method* Method;

OBJC_EXPORT Class objc_getClass(const char* name);
OBJC_EXPORT Class objc_lookUpClass(const char* name);
// A new class and metaclass, not yet visible by name; nil when a class of
// that name exists. objc_registerClassPair publishes it.
OBJC_EXPORT Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
OBJC_EXPORT void objc_registerClassPair(Class cls);

OBJC_EXPORT const char* class_getName(Class cls);
OBJC_EXPORT Class class_getSuperclass(Class cls);
OBJC_EXPORT BOOL class_isMetaClass(Class cls);
OBJC_EXPORT Class object_getClass(id obj);

// Adds a method to the class itself; NO when the class already has its own
// method of that name. An inherited method is overridden.
OBJC_EXPORT BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
OBJC_EXPORT IMP class_replaceMethod(Class cls, SEL name, IMP imp, const char* types);
OBJC_EXPORT Method class_getInstanceMethod(Class cls, SEL name);
OBJC_EXPORT Method class_getClassMethod(Class cls, SEL name);
OBJC_EXPORT IMP class_getMethodImplementation(Class cls, SEL name);
OBJC_EXPORT BOOL class_respondsToSelector(Class cls, SEL sel);
// The class's own methods; the caller frees the array.
OBJC_EXPORT Method* class_copyMethodList(Class cls, unsigned int* outCount);

OBJC_EXPORT SEL method_getName(Method m);
OBJC_EXPORT IMP method_getImplementation(Method m);
OBJC_EXPORT const char* method_getTypeEncoding(Method m);
OBJC_EXPORT IMP method_setImplementation(Method m, IMP imp);

OBJC_EXPORT id class_createInstance(Class cls, size_t extraBytes);
OBJC_EXPORT id object_dispose(id obj);
