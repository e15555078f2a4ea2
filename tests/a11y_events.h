#pragma once

#include <QAccessible>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <algorithm>

// Records the accessibility events the program sends, as a screen reader's
// bridge gets them, while the object lives: each with the role and name its
// object has at that moment. One at a time.
class CA11yEvents {
public:
    struct Event {
        QAccessible::Event type;
        QAccessible::Role role;
        QString name;
        QPointer<QObject> object;
    };

    CA11yEvents()
    {
        s_current = this;
        QAccessible::installUpdateHandler(&Record);
        // What a screen reader's arrival does; the events are sent from then on.
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(true);
    }
    ~CA11yEvents()
    {
        QAccessible::installUpdateHandler(nullptr);
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(false);
        s_current = nullptr;
    }
    CA11yEvents(const CA11yEvents&) = delete;
    CA11yEvents& operator=(const CA11yEvents&) = delete;

    QList<Event> events;

    // What a screen reader speaks as announcements: the names of the
    // notifications shown, in order.
    QStringList Announcements() const
    {
        QStringList spoken;
        for (const Event& e : events) {
            if (e.type == QAccessible::ObjectShow && e.role == QAccessible::Notification)
                spoken << e.name;
        }
        return spoken;
    }
    // The names `object` was given, one for each name change sent for it.
    QStringList NamesOf(const QObject* object) const
    {
        QStringList names;
        for (const Event& e : events) {
            if (e.type == QAccessible::NameChanged && e.object == object)
                names << e.name;
        }
        return names;
    }
    int Count(QAccessible::Event type) const
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [type](const Event& e) { return e.type == type; }));
    }
    void Clear() { events.clear(); }

private:
    static void Record(QAccessibleEvent* event)
    {
        if (!s_current)
            return;
        QAccessibleInterface* iface = event->accessibleInterface();
        if (iface && event->child() >= 0 && iface->child(event->child()))
            iface = iface->child(event->child());
        Event recorded{event->type(), iface ? iface->role() : QAccessible::NoRole,
                       iface ? iface->text(QAccessible::Name) : QString(), event->object()};
        s_current->events << recorded;
    }

    static inline CA11yEvents* s_current = nullptr;
};
