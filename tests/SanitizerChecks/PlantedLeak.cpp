// A leak the leak checker must report: a slot, called by Qt's event loop,
// allocates and drops a block. Qt's frames lie below the slot in the
// allocation's stack, so a suppression that matches any Qt frame would hide it.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <cstring>

class PlantedLeaker : public QObject {
    Q_OBJECT
public slots:
    __attribute__((noinline)) void onTick()
    {
        char *block = new char[96];
        std::memset(block, 0x5a, 96);
        m_last = block; // overwritten on the next tick: each earlier block leaks
    }

public:
    char *m_last = nullptr;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PlantedLeaker leaker;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &leaker, &PlantedLeaker::onTick);
    tick.start();
    QTimer::singleShot(50, &app, &QCoreApplication::quit);
    app.exec();
    delete[] leaker.m_last;
    return 0;
}

#include "PlantedLeak.moc"
