package game;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;

/**
 * The game's way to KorvaluneSDKJNI. That class lies in the default package, as the
 * library's JNI names require, and code in a named package cannot name it: its three
 * methods are found by name once, when this class is first used.
 */
final class Korvalune {
    private static final MethodHandle UNLOCK = find("unlockAchievement", String.class);
    private static final MethodHandle DELETE = find("deleteAchievement", String.class);
    private static final MethodHandle SET_SIMUL = find("setSimul", boolean.class);

    private Korvalune() {}

    static void unlockAchievement(String achievementKey) {
        call(UNLOCK, achievementKey);
    }

    static void deleteAchievement(String achievementKey) {
        call(DELETE, achievementKey);
    }

    static void setSimul(boolean isSimul) {
        call(SET_SIMUL, isSimul);
    }

    private static MethodHandle find(String name, Class<?> parameter) {
        try {
            Class<?> sdk = Class.forName("KorvaluneSDKJNI");
            return MethodHandles.publicLookup()
                    .findStatic(sdk, name, MethodType.methodType(void.class, parameter));
        } catch (ReflectiveOperationException e) {
            throw new ExceptionInInitializerError(e);
        }
    }

    // The native methods throw nothing checked; a null key's NullPointerException
    // reaches the caller as it is.
    private static void call(MethodHandle method, Object argument) {
        try {
            method.invoke(argument);
        } catch (RuntimeException | Error e) {
            throw e;
        } catch (Throwable e) {
            throw new IllegalStateException(e);
        }
    }
}
