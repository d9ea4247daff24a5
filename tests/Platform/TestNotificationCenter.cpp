/*
 * Checks the observer contract of the notification center: a post runs its observers before it
 * returns, on the caller's thread, and the list of observers may change while a post is going
 * through it. Both tests register lambdas that record into local variables, post by name and
 * compare the records afterwards.
 */
#include "Platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>

using Platform::Notification;
using Platform::NotificationCenter;

TEST(NotificationCenter, DeliversSynchronouslyOnThePostingThreadWithObjectAndUserInfo)
{
    NotificationCenter center;
    std::thread::id deliveredOn;
    QString object;
    QVariantMap info;
    center.addObserver("app_popUpdateDialog", this, [&](const Notification &n) {
        deliveredOn = std::this_thread::get_id();
        object = std::any_cast<QString>(n.object);
        info = n.userInfo;
    });
    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        // The payload is built as a QString because the observer's any_cast needs exactly that
        // type; a plain literal would make it throw.
        center.post("app_popUpdateDialog", QString("notes"), {{"k", 7}});
        // Synchronous: the observer has run before post returns.
        EXPECT_EQ(object, "notes");
    }).join();
    EXPECT_EQ(deliveredOn, poster);
    EXPECT_EQ(info.value("k").toInt(), 7);
}

TEST(NotificationCenter, RemovalDuringDeliveryStopsLaterObserversAndOwnerRemovalCoversAllNames)
{
    NotificationCenter center;
    int a = 0, b = 0, self = 0, other = 0;
    // The lambdas capture these ids by reference, so they see the values assigned after
    // registration.
    NotificationCenter::ObserverId idB = 0, idSelf = 0;
    int ownerTag = 0;
    center.addObserver("n", nullptr, [&](const Notification &) {
        ++a;
        center.removeObserver(idB);
    });
    idB = center.addObserver("n", nullptr, [&](const Notification &) { ++b; });
    idSelf = center.addObserver("n", nullptr, [&](const Notification &) {
        ++self;
        center.removeObserver(idSelf);
    });
    center.addObserver("n", &ownerTag, [&](const Notification &) { ++other; });
    center.addObserver("m", &ownerTag, [&](const Notification &) { ++other; });

    center.post("n");
    center.post("n");
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 0);    // removed by an earlier observer before its turn
    EXPECT_EQ(self, 1); // removed itself
    // Two posts of "n" reached its observer once each; "m" has not been posted yet.
    EXPECT_EQ(other, 2);

    center.removeObserver(&ownerTag);
    center.post("n");
    center.post("m");
    EXPECT_EQ(other, 2);
    EXPECT_EQ(center.observerCount("m"), 0u);
    center.post("nobody-listens"); // no observer: nothing happens
}
