// A native method that faults: the stand-in Java side calls it from an up-call when a test asks
// (qvx.test.fault), so the agent's system-exception guard sees a real fault in native code
// called from Java.
extern "C" __attribute__((visibility("default"), noinline)) void Java_norvel_agent_UpcallLog_fault(void*, void*) {
  volatile int* volatile p = nullptr;
  *p = 1;
}
