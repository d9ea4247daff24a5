// A data race the thread checker must report: a QTimer callback on the main
// thread and a plain std::thread both write one unguarded counter. Qt's event
// loop sits below the timer callback in every stack of the main thread's
// side, so a suppression that matches any Qt frame would hide this race.
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <thread>

namespace {

int g_counter = 0; // deliberately not atomic: this is the planted race

__attribute__((noinline)) void plantedTimerTick() { g_counter = g_counter + 1; }

__attribute__((noinline)) void plantedThreadWrite() { g_counter = g_counter + 2; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::thread writer([] {
        for (int i = 0; i < 50; ++i) {
            plantedThreadWrite();
            // Real pauses spread the writes over about 100 ms, so the timer's ticks fall among them.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &app, [] { plantedTimerTick(); });
    tick.start();
    // The writer runs for about 100 ms; the loop ends a little after it.
    QTimer::singleShot(200, &app, &QCoreApplication::quit);
    app.exec();
    writer.join();
    return 0;
}
