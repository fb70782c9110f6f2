// The in-JVM floor: the floor's calls as JNI functions of the benchmark's own
// (class BenchFloor), so that a Java call of korvalunelib can be set against
// the same work behind the same JNI transition.

#include <jni.h>

#include "Floor.h"

extern "C" {

JNIEXPORT void JNICALL Java_BenchFloor_startThread(JNIEnv*, jclass) {
    try {
        bench::startEmptyThread();
    } catch (...) {
    }
}

JNIEXPORT void JNICALL Java_BenchFloor_readPortAndStartThread(JNIEnv*, jclass) {
    try {
        bench::readPortAndStartThread();
    } catch (...) {
    }
}

// glibc's default stack size in the JVM's process: what each of the
// library's request threads gets.
JNIEXPORT jlong JNICALL Java_BenchFloor_defaultStackBytes(JNIEnv*, jclass) {
    return static_cast<jlong>(bench::defaultStackBytes());
}

}  // extern "C"
