import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.HashSet;
import java.util.Set;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The library as a game uses it: loaded by a real JVM, called through KorvaluneSDKJNI. */
class KorvaluneSDKJNITest {
    private CompanionStandIn companion;

    @BeforeAll
    static void loadLibrary() {
        System.loadLibrary("korvalunelib");
    }

    @BeforeEach
    void startCompanion() throws Exception {
        KorvaluneSDKJNI.setSimul(false);
        companion = new CompanionStandIn();
    }

    @AfterEach
    void stopCompanion() throws Exception {
        companion.close();
    }

    private CompanionStandIn.Received nextRequest() throws InterruptedException {
        CompanionStandIn.Received request = companion.next();
        assertNotNull(request, "no request reached the companion client");
        return request;
    }

    @Test
    void unlockCarriesTheSimulationFlagAndDeleteDoesNot() throws Exception {
        KorvaluneSDKJNI.unlockAchievement("first-win");
        CompanionStandIn.Received unlock = nextRequest();
        assertEquals("POST", unlock.method());
        assertEquals("/achievement?achievementKey=first-win&isSimul=0", unlock.target());
        assertEquals(0, unlock.bodyLength());

        KorvaluneSDKJNI.setSimul(true);
        KorvaluneSDKJNI.unlockAchievement("first-win");
        assertEquals("/achievement?achievementKey=first-win&isSimul=1", nextRequest().target());

        KorvaluneSDKJNI.deleteAchievement("first-win");
        CompanionStandIn.Received delete = nextRequest();
        assertEquals("POST", delete.method());
        assertEquals("/achievement/delete?achievementKey=first-win", delete.target());

        KorvaluneSDKJNI.setSimul(false);
        KorvaluneSDKJNI.unlockAchievement("first-win");
        assertEquals("/achievement?achievementKey=first-win&isSimul=0", nextRequest().target());
    }

    static Stream<Arguments> keys() {
        return Stream.of(
                Arguments.of("", ""),
                Arguments.of("a b&c/\u00e9", "a%20b%26c%2F%C3%A9"),
                // Beyond U+FFFF: each half of the surrogate pair as three bytes.
                Arguments.of("cup\uD83C\uDFC6", "cup%ED%A0%BC%ED%BF%86"),
                // U+0000 is C0 80 in modified UTF-8 and must not cut the key short.
                Arguments.of("a\u0000b", "a%C0%80b"));
    }

    @ParameterizedTest
    @MethodSource("keys")
    void keyArrivesAsItsModifiedUtf8Bytes(String key, String encoded) throws Exception {
        KorvaluneSDKJNI.unlockAchievement(key);
        assertEquals("/achievement?achievementKey=" + encoded + "&isSimul=0", nextRequest().target());
        KorvaluneSDKJNI.deleteAchievement(key);
        assertEquals("/achievement/delete?achievementKey=" + encoded, nextRequest().target());
    }

    static Stream<Arguments> keyMethods() {
        return Stream.of(
                Arguments.of("unlockAchievement", (Consumer<String>) KorvaluneSDKJNI::unlockAchievement),
                Arguments.of("deleteAchievement", (Consumer<String>) KorvaluneSDKJNI::deleteAchievement));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("keyMethods")
    void nullKeyThrowsAndSendsNothing(String name, Consumer<String> method) throws Exception {
        NullPointerException thrown = assertThrows(NullPointerException.class, () -> method.accept(null));
        assertEquals("null string", thrown.getMessage());

        // Only the marker reaches the companion client.
        KorvaluneSDKJNI.unlockAchievement("marker");
        assertEquals("/achievement?achievementKey=marker&isSimul=0", nextRequest().target());
        assertEquals(0, companion.pending());
    }

    @Test
    void callsFromManyThreadsEachArriveOnce() throws Exception {
        final int threads = 8;
        final int callsPerThread = 10;
        Thread[] callers = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            final int caller = t;
            callers[t] = new Thread(() -> {
                for (int i = 0; i < callsPerThread; i++) {
                    KorvaluneSDKJNI.deleteAchievement("key-" + caller + "-" + i);
                }
            });
            callers[t].start();
        }
        for (Thread caller : callers) {
            caller.join();
        }
        Set<String> targets = new HashSet<>();
        for (int i = 0; i < threads * callsPerThread; i++) {
            targets.add(nextRequest().target());
        }
        assertEquals(threads * callsPerThread, targets.size());
        for (int t = 0; t < threads; t++) {
            for (int i = 0; i < callsPerThread; i++) {
                String target = "/achievement/delete?achievementKey=key-" + t + "-" + i;
                assertTrue(targets.contains(target), target);
            }
        }
    }
}
