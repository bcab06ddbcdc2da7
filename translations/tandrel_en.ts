<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AboutDlg</name>
    <message>
        <source>支持: </source>
        <translation>Support: </translation>
    </message>
</context>
<context>
    <name>AlignArguments</name>
    <message>
        <source>unknown option %1</source>
        <translation>unknown option %1</translation>
    </message>
    <message>
        <source>%1 needs a file name</source>
        <translation>%1 needs a file name</translation>
    </message>
    <message>
        <source>the output file is given twice</source>
        <translation>the output file is given twice</translation>
    </message>
    <message>
        <source>%1 needs a file name, not an empty one</source>
        <translation>%1 needs a file name, not an empty one</translation>
    </message>
    <message>
        <source>a main image and one view are needed, %1 file names given</source>
        <translation>a main image and one view are needed, %1 file names given</translation>
    </message>
    <message>
        <source>an input file name is empty</source>
        <translation>an input file name is empty</translation>
    </message>
    <message>
        <source>Usage: tandrel-align MAIN VIEW [-o ALIGNED] [--raw]
Aligns VIEW to MAIN as Tandrel does when a view is added, and prints what the
alignment found as JSON on standard output: the shrink factors, the numbers of
keypoints, matches, good matches and inliers, whether it aligned (and if not,
the reason), whether the estimate was refined, how it was found (&quot;features&quot;,
or &quot;direct&quot; from the grey levels where the features gave none), the
homography from the view to MAIN (nine numbers row by row, or null) and the
RANSAC estimate before refining, the evidence of the same-scene check, the
view&apos;s outline in MAIN&apos;s coordinates and the time of each stage in
milliseconds.

  -o, --output ALIGNED  also write the view warped into MAIN&apos;s geometry, in the
                        format of the suffix (PNG, JPEG, BMP, TIFF, ...)
  --raw                 skip refining and the same-scene check: the RANSAC
                        estimate as it comes, for comparison
  --verbose             also show the warnings of the image libraries
  -h, --help            show this text
  --version             show the version
  --                    end of options: the names after it may start with a dash

Exit status: 0 the alignment ran (aligned or not: see &quot;aligned&quot;),
1 an image could not be read or written, or the alignment failed,
2 bad command line.

Example:
  tandrel-align street.jpg street-2.jpg -o street-2-aligned.png
</source>
        <translation>Usage: tandrel-align MAIN VIEW [-o ALIGNED] [--raw]
Aligns VIEW to MAIN as Tandrel does when a view is added, and prints what the
alignment found as JSON on standard output: the shrink factors, the numbers of
keypoints, matches, good matches and inliers, whether it aligned (and if not,
the reason), whether the estimate was refined, how it was found (&quot;features&quot;,
or &quot;direct&quot; from the grey levels where the features gave none), the
homography from the view to MAIN (nine numbers row by row, or null) and the
RANSAC estimate before refining, the evidence of the same-scene check, the
view&apos;s outline in MAIN&apos;s coordinates and the time of each stage in
milliseconds.

  -o, --output ALIGNED  also write the view warped into MAIN&apos;s geometry, in the
                        format of the suffix (PNG, JPEG, BMP, TIFF, ...)
  --raw                 skip refining and the same-scene check: the RANSAC
                        estimate as it comes, for comparison
  --verbose             also show the warnings of the image libraries
  -h, --help            show this text
  --version             show the version
  --                    end of options: the names after it may start with a dash

Exit status: 0 the alignment ran (aligned or not: see &quot;aligned&quot;),
1 an image could not be read or written, or the alignment failed,
2 bad command line.

Example:
  tandrel-align street.jpg street-2.jpg -o street-2-aligned.png
</translation>
    </message>
</context>
<context>
    <name>AutoTool</name>
    <message>
        <source>这是所选图像自己的对象，不会复制到照片中</source>
        <translation>This object belongs to the selected image; it is not copied into the photo</translation>
    </message>
    <message>
        <source>所选图像在此处有自己的对象：像素取自 %1</source>
        <translation>The selected image has an object of its own here: the pixels were taken from %1</translation>
    </message>
</context>
<context>
    <name>BatchCleaner</name>
    <message>
        <source>cannot write %1: no image format for its suffix</source>
        <translation>cannot write %1: no image format for its suffix</translation>
    </message>
    <message>
        <source>no view given</source>
        <translation>no view given</translation>
    </message>
    <message>
        <source>only %1 good matches with the main image, %2 needed</source>
        <translation>only %1 good matches with the main image, %2 needed</translation>
    </message>
    <message>
        <source>no usable homography from %1 good matches</source>
        <translation>no usable homography from %1 good matches</translation>
    </message>
    <message>
        <source>its outline %1</source>
        <translation>its outline %1</translation>
    </message>
    <message>
        <source>warning: view %1/%2 %3 skipped: %4</source>
        <translation>warning: view %1/%2 %3 skipped: %4</translation>
    </message>
    <message>
        <source>view %1/%2 %3 aligned (%4 good matches, %5 s)</source>
        <translation>view %1/%2 %3 aligned (%4 good matches, %5 s)</translation>
    </message>
    <message>
        <source>no view could be aligned with the main image; nothing was written</source>
        <translation>no view could be aligned with the main image; nothing was written</translation>
    </message>
    <message>
        <source>not enough memory for these images; nothing was written</source>
        <translation>not enough memory for these images; nothing was written</translation>
    </message>
    <message>
        <source>image library failure (%1); nothing was written</source>
        <translation>image library failure (%1); nothing was written</translation>
    </message>
    <message>
        <source>does not have four corners</source>
        <translation>does not have four corners</translation>
    </message>
    <message>
        <source>is not finite</source>
        <translation>is not finite</translation>
    </message>
    <message>
        <source>is folded, mirrored or collapsed</source>
        <translation>is folded, mirrored or collapsed</translation>
    </message>
    <message>
        <source>lies outside the main image</source>
        <translation>lies outside the main image</translation>
    </message>
    <message>
        <source>the views would replace %1 % of the photo, more than a quarter: they do not match it well enough; nothing was written (--force writes it anyway)</source>
        <translation>the views would replace %1 % of the photo, more than a quarter: they do not match it well enough; nothing was written (--force writes it anyway)</translation>
    </message>
    <message>
        <source>cannot read the main image %1: %2</source>
        <translation>cannot read the main image %1: %2</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>cannot write %1: %2</translation>
    </message>
    <message>
        <source>cannot read the view %1: %2</source>
        <translation>cannot read the view %1: %2</translation>
    </message>
    <message>
        <source>cannot write the aligned view %1 to a temporary file; nothing was written</source>
        <translation>cannot write the aligned view %1 to a temporary file; nothing was written</translation>
    </message>
    <message>
        <source>cannot read an aligned view back from its temporary file; nothing was written</source>
        <translation>cannot read an aligned view back from its temporary file; nothing was written</translation>
    </message>
    <message>
        <source>%1 (%2 good matches)</source>
        <translation>%1 (%2 good matches)</translation>
    </message>
    <message>
        <source>is %1 % of the main image&apos;s size</source>
        <translation>is %1 % of the main image&apos;s size</translation>
    </message>
    <message>
        <source>left alone: %1 objects of the views themselves, %2 regions that could not be judged</source>
        <translation>left alone: %1 objects of the views themselves, %2 regions that could not be judged</translation>
    </message>
    <message>
        <source>views used: %1, skipped: %2; regions replaced: %3, pixels replaced: %4 (%5 % of the photo): %6 from the views, %7 made from the photo; %8 s</source>
        <translation>views used: %1, skipped: %2; regions replaced: %3, pixels replaced: %4 (%5 % of the photo): %6 from the views, %7 made from the photo; %8 s</translation>
    </message>
    <message>
        <source>warning: part of the mask could not be filled: too little of the photo is left around it</source>
        <translation>warning: part of the mask could not be filled: too little of the photo is left around it</translation>
    </message>
    <message>
        <source>cannot read the mask %1: %2</source>
        <translation>cannot read the mask %1: %2</translation>
    </message>
    <message>
        <source>the mask %1 is %2 x %3 pixels, the main image %4 x %5</source>
        <translation>the mask %1 is %2 x %3 pixels, the main image %4 x %5</translation>
    </message>
    <message>
        <source>the mask %1 marks no pixel (every pixel is black or transparent)</source>
        <translation>the mask %1 marks no pixel (every pixel is black or transparent)</translation>
    </message>
    <message>
        <source>the mask %1 marks every pixel: nothing is left to fill it from</source>
        <translation>the mask %1 marks every pixel: nothing is left to fill it from</translation>
    </message>
</context>
<context>
    <name>CleanArguments</name>
    <message>
        <source>unknown option %1</source>
        <translation>unknown option %1</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <source>the output file is given twice</source>
        <translation>the output file is given twice</translation>
    </message>
    <message>
        <source>%1 needs a file name</source>
        <translation>%1 needs a file name</translation>
    </message>
    <message>
        <source>the output file is missing (-o OUT)</source>
        <translation>the output file is missing (-o OUT)</translation>
    </message>
    <message>
        <source>an input file name is empty</source>
        <translation>an input file name is empty</translation>
    </message>
    <message>
        <source>the mask is given twice</source>
        <translation>the mask is given twice</translation>
    </message>
    <message>
        <source>a main image is needed</source>
        <translation>a main image is needed</translation>
    </message>
    <message>
        <source>a main image and at least one view (or --remove MASK) are needed</source>
        <translation>a main image and at least one view (or --remove MASK) are needed</translation>
    </message>
    <message>
        <source>Usage: tandrel-clean MAIN [VIEW...] -o OUT [--remove MASK] [--threshold N] [--quality Q] [--force]
                     [--verbose]
Removes what moves from MAIN, taking what lies behind it from the aligned VIEWs,
and writes the result to OUT in the format of its suffix, with MAIN&apos;s Exif data.

  -o, --output OUT  the file to write (JPEG, PNG, BMP, TIFF, ...)
  --remove MASK     also remove the pixels MASK marks (a picture of MAIN&apos;s size;
                    every pixel that is neither black nor transparent), whatever
                    the views show there; no view is needed then
  --threshold N     sensitivity as in the automatic tool, 1 to 200 (default 30):
                    a pixel counts as changed from a squared colour distance of 10 x N
  --quality Q       JPEG quality, 10 to 100 (default 80)
  --force           write the result even when it replaces more than a quarter
                    of the photo (otherwise refused: the views do not match)
  --verbose         also show the warnings of the image libraries
  -h, --help        show this text
  --version         show the version
  --                end of options: the names after it may start with a dash

With one view each region where MAIN and the view differ is judged by its border:
only MAIN&apos;s own objects are replaced, never what stands only in the view. With two
or more views the views that agree with each other decide what the scene looks like,
and only the regions where MAIN differs from them are replaced. What no view shows
(the part of an object beyond every view, the pixels of the mask where the views show
the same as MAIN) is made from MAIN&apos;s own surroundings.

Exit status: 0 the result was written, 1 the job failed and nothing was written (the
message says why), 2 bad command line (also a mask that cannot be read, is of another
size than MAIN, marks no pixel or every pixel).

Example:
  tandrel-clean street.jpg street-2.jpg street-3.jpg -o street-clean.jpg --quality 90
  tandrel-clean street.jpg --remove guide.png -o street-clean.jpg
</source>
        <translation>Usage: tandrel-clean MAIN [VIEW...] -o OUT [--remove MASK] [--threshold N] [--quality Q] [--force]
                     [--verbose]
Removes what moves from MAIN, taking what lies behind it from the aligned VIEWs,
and writes the result to OUT in the format of its suffix, with MAIN&apos;s Exif data.

  -o, --output OUT  the file to write (JPEG, PNG, BMP, TIFF, ...)
  --remove MASK     also remove the pixels MASK marks (a picture of MAIN&apos;s size;
                    every pixel that is neither black nor transparent), whatever
                    the views show there; no view is needed then
  --threshold N     sensitivity as in the automatic tool, 1 to 200 (default 30):
                    a pixel counts as changed from a squared colour distance of 10 x N
  --quality Q       JPEG quality, 10 to 100 (default 80)
  --force           write the result even when it replaces more than a quarter
                    of the photo (otherwise refused: the views do not match)
  --verbose         also show the warnings of the image libraries
  -h, --help        show this text
  --version         show the version
  --                end of options: the names after it may start with a dash

With one view each region where MAIN and the view differ is judged by its border:
only MAIN&apos;s own objects are replaced, never what stands only in the view. With two
or more views the views that agree with each other decide what the scene looks like,
and only the regions where MAIN differs from them are replaced. What no view shows
(the part of an object beyond every view, the pixels of the mask where the views show
the same as MAIN) is made from MAIN&apos;s own surroundings.

Exit status: 0 the result was written, 1 the job failed and nothing was written (the
message says why), 2 bad command line (also a mask that cannot be read, is of another
size than MAIN, marks no pixel or every pixel).

Example:
  tandrel-clean street.jpg street-2.jpg street-3.jpg -o street-clean.jpg --quality 90
  tandrel-clean street.jpg --remove guide.png -o street-clean.jpg
</translation>
    </message>
</context>
<context>
    <name>EngineJob</name>
    <message>
        <source>内存不足</source>
        <translation>Not enough memory</translation>
    </message>
</context>
<context>
    <name>FillJob</name>
    <message>
        <source>无法读取图像</source>
        <translation>cannot read an image</translation>
    </message>
</context>
<context>
    <name>ImageFile</name>
    <message>
        <source>不支持以 %2 压缩的 %1 文件</source>
        <translation>%1 files compressed with %2 are not supported</translation>
    </message>
    <message>
        <source>%1 文件头已损坏</source>
        <translation>the %1 header is damaged</translation>
    </message>
    <message>
        <source>像素数据超出了文件末尾</source>
        <translation>the pixel data runs past the end of the file</translation>
    </message>
    <message>
        <source>文件太短，容不下它声称的 %1 x %2 像素</source>
        <translation>the file is too short for the %1 x %2 pixels it claims</translation>
    </message>
    <message>
        <source>读取 %1 文件所需的图像插件没有安装（软件包 %2）</source>
        <translation>the image plug-in that reads %1 files is not installed (package %2)</translation>
    </message>
    <message>
        <source>%1 文件只能存放边长为 16、32 …… 1024 像素的正方形图像，不能存放 %2 x %3 像素</source>
        <translation>%1 files hold only square pictures of 16, 32, ... 1024 pixels, not %2 x %3</translation>
    </message>
    <message>
        <source>%1 文件最多存放 %2 x %2 像素，不能存放 %3 x %4 像素</source>
        <translation>%1 files hold at most %2 x %2 pixels, not %3 x %4</translation>
    </message>
    <message>
        <source>文件名的后缀不对应任何可写入的图像格式</source>
        <translation>no image format for the suffix of its name</translation>
    </message>
    <message>
        <source>没有可写入的图像</source>
        <translation>there is no picture to write</translation>
    </message>
    <message>
        <source>它是指向命名管道（FIFO）的链接，不是指向普通文件</source>
        <translation>it is a link to a named pipe (FIFO), not to a regular file</translation>
    </message>
    <message>
        <source>它是命名管道（FIFO），不是普通文件</source>
        <translation>it is a named pipe (FIFO), not a regular file</translation>
    </message>
    <message>
        <source>它是指向设备的链接，不是指向普通文件</source>
        <translation>it is a link to a device, not to a regular file</translation>
    </message>
    <message>
        <source>它是设备，不是普通文件</source>
        <translation>it is a device, not a regular file</translation>
    </message>
    <message>
        <source>它是指向非普通文件的链接</source>
        <translation>it is a link to something other than a regular file</translation>
    </message>
    <message>
        <source>它声称有 %1 x %2 像素，超过了允许的 %3 百万像素</source>
        <translation>it claims %1 x %2 pixels, more than the %3 megapixels allowed</translation>
    </message>
    <message>
        <source>不支持 %1 格式</source>
        <translation>the %1 format is not supported</translation>
    </message>
    <message>
        <source>它不是图像文件，或者是本程序不认识的格式</source>
        <translation>it is not a picture, or of a format the program does not know</translation>
    </message>
    <message>
        <source>读取文件时出错</source>
        <translation>the file could not be read</translation>
    </message>
    <message>
        <source>图像数据已损坏或不完整</source>
        <translation>the picture data is damaged or incomplete</translation>
    </message>
    <message>
        <source>无法解码图像</source>
        <translation>the picture could not be decoded</translation>
    </message>
    <message>
        <source>写入时出错</source>
        <translation>the picture could not be written</translation>
    </message>
    <message>
        <source>没有这种格式的图像写入器</source>
        <translation>there is no writer for this format</translation>
    </message>
    <message>
        <source>这种格式无法存放这张图像</source>
        <translation>this format cannot hold this picture</translation>
    </message>
    <message>
        <source>无法编码图像</source>
        <translation>the picture could not be encoded</translation>
    </message>
</context>
<context>
    <name>ImageHeader</name>
    <message>
        <source>编号 %1 的方法</source>
        <translation>scheme %1</translation>
    </message>
    <message>
        <source>算术编码</source>
        <translation>arithmetic coding</translation>
    </message>
    <message>
        <source>无损编码</source>
        <translation>lossless coding</translation>
    </message>
    <message>
        <source>分层编码</source>
        <translation>hierarchical coding</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>打开图像</source>
        <translation>Open Image</translation>
    </message>
    <message>
        <source>无法读取文件 %1。</source>
        <translation>Cannot read the file %1.</translation>
    </message>
    <message>
        <source>图片必须具有相同的像素格式。</source>
        <translation>The images must have the same pixel format.</translation>
    </message>
    <message>
        <source>修复中...</source>
        <translation>Aligning...</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>标记大小</source>
        <translation>Marker Size</translation>
    </message>
    <message>
        <source>阈值</source>
        <translation>Threshold</translation>
    </message>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>打开...</source>
        <translation>Open...</translation>
    </message>
    <message>
        <source>打开一个现有的文件</source>
        <translation>Open an existing file</translation>
    </message>
    <message>
        <source>另存为...</source>
        <translation>Save As...</translation>
    </message>
    <message>
        <source>以新名称保存图像</source>
        <translation>Save the image under a new name</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>关闭图像</source>
        <translation>Close the image</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>退出应用程序</source>
        <translation>Quit the application</translation>
    </message>
    <message>
        <source>复制到剪贴板</source>
        <translation>Copy to Clipboard</translation>
    </message>
    <message>
        <source>复制图像到剪贴板</source>
        <translation>Copy the image to the clipboard</translation>
    </message>
    <message>
        <source>从剪贴板粘贴</source>
        <translation>Paste from Clipboard</translation>
    </message>
    <message>
        <source>从剪贴板载入图像</source>
        <translation>Load an image from the clipboard</translation>
    </message>
    <message>
        <source>撤消</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>撤消上次操作</source>
        <translation>Undo the last action</translation>
    </message>
    <message>
        <source>重做</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>重做之前撤销的操作</source>
        <translation>Redo the action last undone</translation>
    </message>
    <message>
        <source>首选项</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>更改程序设置</source>
        <translation>Change the program&apos;s settings</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom In</translation>
    </message>
    <message>
        <source>正常视图</source>
        <translation>Normal Size</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom Out</translation>
    </message>
    <message>
        <source>缩放到适合</source>
        <translation>Zoom to Fit</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>显示应用程序关于对话框</source>
        <translation>Show the application&apos;s About box</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>显示应用程序帮助</source>
        <translation>Show the application&apos;s help</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>视图</source>
        <translation>View</translation>
    </message>
    <message>
        <source>查看原始</source>
        <translation>View Original</translation>
    </message>
    <message>
        <source>Tandrel</source>
        <translation>Tandrel</translation>
    </message>
    <message>
        <source>添加图像</source>
        <translation>Add Image</translation>
    </message>
    <message>
        <source>添加相同场景的图像</source>
        <translation>Add an image of the same scene</translation>
    </message>
    <message>
        <source>清除图像</source>
        <translation>Remove Image</translation>
    </message>
    <message>
        <source>清除所选图像</source>
        <translation>Remove the selected image</translation>
    </message>
    <message>
        <source>手动</source>
        <translation>Manual</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>移动光标可以让你看到什么在这个区域。如果你有两个以上的图像，从列表中选择一个图像并允许您更改。</source>
        <translation>Move the pointer to see what the selected image shows in that area, and paint to take it over. If you have added more than one image, choose the one to take pixels from in the list.</translation>
    </message>
    <message>
        <source>阅读教程</source>
        <translation>Read the tutorial</translation>
    </message>
    <message>
        <source>如果一个像素之间的差大于阈值时，该算法考虑它作为前景。</source>
        <translation>A pixel counts as foreground when it differs from the selected image by more than the threshold.</translation>
    </message>
    <message>
        <source>较大的阈值导致更少的前景像素。</source>
        <translation>A higher threshold gives fewer foreground pixels.</translation>
    </message>
    <message>
        <source>文件加载</source>
        <translation>File loaded</translation>
    </message>
    <message>
        <source>该图像已被修改。
你要保存更改吗?</source>
        <translation>The image has been modified.
Do you want to save your changes?</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>另存为</source>
        <translation>Save As</translation>
    </message>
    <message>
        <source>无法写入文件 %1。</source>
        <translation>Cannot write the file %1.</translation>
    </message>
    <message>
        <source>文件己保存</source>
        <translation>File saved</translation>
    </message>
    <message>
        <source>无法从剪贴板中读取图像。</source>
        <translation>Cannot read an image from the clipboard.</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>没有已对齐的图像：请先添加同一场景的图像</source>
        <translation>No aligned images: first add images of the same scene</translation>
    </message>
    <message>
        <source>无法移除对象：%1</source>
        <translation>Cannot remove the objects: %1</translation>
    </message>
    <message>
        <source>没有找到要移除的对象</source>
        <translation>No objects to remove were found</translation>
    </message>
    <message>
        <source>已移除 %1 个对象</source>
        <translation>Objects removed: %1</translation>
    </message>
    <message>
        <source>正在移除...</source>
        <translation>Removing...</translation>
    </message>
    <message>
        <source>全部移除</source>
        <translation>Remove All</translation>
    </message>
    <message>
        <source>用所有已对齐的图像一次移除全部移动的对象</source>
        <translation>Remove every moving object at once with all aligned images</translation>
    </message>
    <message>
        <source>对齐图像时图像库出错：%1</source>
        <translation>The image library failed while aligning the image: %1</translation>
    </message>
    <message>
        <source>临时文件夹不可用，撤销数据保存在内存中</source>
        <translation>The temporary folder cannot be used; undo data is kept in memory</translation>
    </message>
    <message>
        <source>已取消全部移除，照片没有改变</source>
        <translation>Remove all was cancelled; the photo was not changed</translation>
    </message>
    <message>
        <source>已取消对齐</source>
        <translation>Alignment cancelled</translation>
    </message>
    <message>
        <source>%1 / %2 已对齐</source>
        <translation>%1 / %2 aligned</translation>
    </message>
    <message>
        <source>正在填充...</source>
        <translation>Filling...</translation>
    </message>
    <message>
        <source>填充</source>
        <translation>Fill</translation>
    </message>
    <message>
        <source>涂抹要移除的任何东西：不需要其他图像</source>
        <translation>Paint over anything to remove: no other image is needed</translation>
    </message>
    <message>
        <source>涂抹要移除的任何东西。松开鼠标后，涂抹的区域会被移除：其他图像显示背景的地方取其像素，其余部分由照片自身的周围生成。不需要其他图像。</source>
        <translation>Paint over anything you want to remove. When you release the mouse button the painted area is removed: where another image shows the background its pixels are taken, the rest is made from the photo&apos;s own surroundings. No other image is needed.</translation>
    </message>
    <message>
        <source>填充 (%1)</source>
        <translation>Fill (%1)</translation>
    </message>
    <message>
        <source>已移除涂抹的区域：%1 个像素取自其他图像，%2 个由周围生成</source>
        <translation>Removed the painted area: %1 pixels taken from other images, %2 made from the surroundings</translation>
    </message>
    <message>
        <source>填充没有改变任何像素</source>
        <translation>The fill changed no pixel</translation>
    </message>
    <message>
        <source>已取消填充，照片没有改变</source>
        <translation>Fill was cancelled; the photo was not changed</translation>
    </message>
    <message>
        <source>涂抹的区域覆盖了整张照片，没有可用来填充的像素：照片没有改变</source>
        <translation>The painted area covers the whole photo, so nothing is left to fill it from; the photo was not changed</translation>
    </message>
    <message>
        <source>无法填充（%1）：照片没有改变</source>
        <translation>Cannot fill (%1); the photo was not changed</translation>
    </message>
    <message>
        <source>没有可以取像素的图像：请添加同一场景的图像，或在%1模式下涂抹要移除的东西</source>
        <translation>No image to take pixels from: add an image of the same scene, or paint over what to remove in %1 mode</translation>
    </message>
    <message>
        <source>所选图像在这里与照片相同，没有改变任何像素：要移除这里的东西，请在%1模式下涂抹</source>
        <translation>The selected image shows the same pixels here as the photo, so nothing changed: to remove what is here, paint over it in %1 mode</translation>
    </message>
    <message>
        <source>这里没有标出的区域：照片与所选图像在此处相同，点击不会改变任何东西。要移除这里的东西，请在%1模式下涂抹</source>
        <translation>No outlined region here: the photo and the selected image show the same, so a click changes nothing. To remove what is here, paint over it in %1 mode</translation>
    </message>
    <message>
        <source>无法判断是哪张照片在这里有对象：请在手动模式下从所选图像取像素，或在%1模式下涂抹</source>
        <translation>It cannot be told which photograph holds the object here: take the selected image&apos;s pixels in Manual mode, or paint over it in %1 mode</translation>
    </message>
    <message>
        <source>已移除涂抹的区域：由照片自身的周围生成</source>
        <translation>Removed the painted area: made from the photo&apos;s own surroundings</translation>
    </message>
    <message>
        <source>%1。</source>
        <translation>%1.</translation>
    </message>
</context>
<context>
    <name>QualityDlg</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>质量</source>
        <translation>Quality</translation>
    </message>
</context>
<context>
    <name>RemoveAllJob</name>
    <message>
        <source>无法读取图像</source>
        <translation>cannot read an image</translation>
    </message>
</context>
<context>
    <name>ScribbleArea</name>
    <message>
        <source>内存不足，无法记录这一步：照片没有改变</source>
        <translation>Not enough memory to record this step: the photo was not changed</translation>
    </message>
    <message>
        <source>内存不足，无法记录这一步：已撤回此次修改</source>
        <translation>Not enough memory to record this step: the change was taken back</translation>
    </message>
    <message>
        <source>内存不足，无法记录这一步：此次修改无法撤消</source>
        <translation>Not enough memory to record this step: this change cannot be undone</translation>
    </message>
</context>
<context>
    <name>SettingsDlg</name>
    <message>
        <source>应用程序语言</source>
        <translation>Application language</translation>
    </message>
    <message>
        <source>自动调整标记大小</source>
        <translation>Adjust marker size automatically</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>首选项</source>
        <translation>Preferences</translation>
    </message>
</context>
<context>
    <name>SystemReason</name>
    <message>
        <source>它不是普通文件</source>
        <translation>it is not a regular file</translation>
    </message>
    <message>
        <source>没有这个文件或文件夹</source>
        <translation>there is no such file or folder</translation>
    </message>
    <message>
        <source>没有访问权限</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>磁盘空间不足</source>
        <translation>not enough space on the disk</translation>
    </message>
    <message>
        <source>名称太长</source>
        <translation>the name is too long</translation>
    </message>
    <message>
        <source>内存不足</source>
        <translation>not enough memory</translation>
    </message>
    <message>
        <source>它是一个文件夹</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>磁盘读写出错</source>
        <translation>the disk could not be read or written</translation>
    </message>
    <message>
        <source>系统错误 %1</source>
        <translation>system error %1</translation>
    </message>
    <message>
        <source>无法读取文件</source>
        <translation>the file could not be read</translation>
    </message>
    <message>
        <source>无法写入文件</source>
        <translation>the file could not be written</translation>
    </message>
    <message>
        <source>无法打开文件</source>
        <translation>the file could not be opened</translation>
    </message>
    <message>
        <source>无法重命名文件</source>
        <translation>the file could not be renamed</translation>
    </message>
    <message>
        <source>文件系统出错</source>
        <translation>the file system gave an error</translation>
    </message>
</context>
<context>
    <name>ViewFile</name>
    <message>
        <source>临时文件夹 %1 不存在</source>
        <translation>the temporary folder %1 does not exist</translation>
    </message>
    <message>
        <source>临时文件夹 %1 不是文件夹</source>
        <translation>the temporary folder %1 is not a folder</translation>
    </message>
</context>
<context>
    <name>ViewListItem</name>
    <message>
        <source>已对齐 (%1 个匹配)</source>
        <translation>Aligned (%1 matches)</translation>
    </message>
    <message>
        <source>未能对齐：%1</source>
        <translation>Not aligned: %1</translation>
    </message>
    <message>
        <source>图像无法处理 (%1)</source>
        <translation>The image could not be processed (%1)</translation>
    </message>
    <message>
        <source>匹配太少 (%1 个，至少需要 %2 个)</source>
        <translation>Too few matches (%1, at least %2 needed)</translation>
    </message>
    <message>
        <source>找不到可用的变换</source>
        <translation>No usable transformation found</translation>
    </message>
    <message>
        <source>无法确认是同一场景</source>
        <translation>Could not confirm that it shows the same scene</translation>
    </message>
    <message>
        <source>对齐后的轮廓不合理</source>
        <translation>The aligned outline is not plausible</translation>
    </message>
    <message>
        <source>已对齐 (按灰度对齐：特征太少)</source>
        <translation>Aligned (by its grey levels: too few features)</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>error: </source>
        <translation>error: </translation>
    </message>
    <message>
        <source>Run %1 --help for the options.</source>
        <translation>Run %1 --help for the options.</translation>
    </message>
</context>
</TS>
