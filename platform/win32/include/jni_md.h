/* Machine-dependent JNI types of 64-bit Windows, for the JDK's jni.h in the mingw-w64 build. */
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint; /* 32 bits on Windows */
typedef long long jlong;
typedef signed char jbyte;

#endif
