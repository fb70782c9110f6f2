# The library's exports on every system, sorted: the three JNI entry points.
set(expected_exports
    Java_KorvaluneSDKJNI_deleteAchievement
    Java_KorvaluneSDKJNI_setSimul
    Java_KorvaluneSDKJNI_unlockAchievement)
