/* jni.h's machine-dependent part for 64-bit Windows; the JDK on the build
   machine ships only its own system's. */
#ifndef KORVALUNE_WINDOWS_JNI_MD_H
#define KORVALUNE_WINDOWS_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
