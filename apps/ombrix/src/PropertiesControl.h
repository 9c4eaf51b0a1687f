#pragma once
// Base of the app's property panels: a button property browser in a scroll area
// with one manager and one editor factory per kind of value. Derived panels
// register the functions that make their properties and handle the value
// changes of the managers in the value slots, which are connected before any
// property exists (so a panel's own construction already reaches them).
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "QtPropertyBrowser.h"

class QScrollArea;

class PropertiesControl : public QWidget
{
    Q_OBJECT

public:
    PropertiesControl();
    ~PropertiesControl() override;

    // The width the host's right dock is made for.
    QSize sizeHint() const override;

    struct PropertyInitializer
    {
        QString className;
        std::function<void()> init;
    };
    std::vector<PropertyInitializer> propertyInitializers;

    QtBoolPropertyManager boolManager;
    QtIntPropertyManager intManager;
    QtDoublePropertyManager doubleManager;
    QtEnumPropertyManager enumManager;
    QtGroupPropertyManager groupManager;
    QtStringPropertyManager stringManager;

    QtCheckBoxFactory checkBoxFactory;
    QtScrollBarFactory scrollBarFactory;
    QtEnumEditorFactory enumEditorFactory;
    QtDoubleSpinBoxFactory doubleSpinBoxFactory;
    QtLineEditFactory lineEditFactory;

    QtButtonPropertyBrowser* browser;

protected:
    // Appends the class's property functions, tagged with its name, and runs them.
    virtual void InitProperties();
    // Runs, in list order, every registered function of className.
    void RunInitializers(const QString& className);

    // Property makers for the registered functions. The field is set before the
    // manager announces anything, so the value slots recognise the property.
    void AddGroup(QtProperty*& field, const QString& text);
    void AddInt(QtProperty*& field, QtProperty* group, const QString& text, int minimum, int maximum, int initial);
    void AddBool(QtProperty*& field, QtProperty* group, const QString& text, bool initial);
    void AddEnum(QtProperty*& field, QtProperty* group, const QString& text, const QStringList& names, int initial);
    void ShowExpanded(QtProperty* group);

public slots:
    virtual void intValueChanged(QtProperty* property, int val);
    virtual void enumValueChanged(QtProperty* property, int val);
    virtual void boolValueChanged(QtProperty* property, bool val);
    virtual void doubleValueChanged(QtProperty* property, double val);
    virtual void stringValueChanged(QtProperty* property, const QString& val);

private:
    QScrollArea* scrollArea;
};
