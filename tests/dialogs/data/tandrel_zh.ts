<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh">
<context>
    <name>SettingsDlg</name>
    <message>
        <source>首选项</source>
        <translation>偏好设置</translation>
    </message>
</context>
</TS>
